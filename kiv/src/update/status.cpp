#include "update/status.hpp"

#include "events.hpp"
#include "json/writer.hpp"

namespace kiv::update {
namespace detail {

Ledger& ledger() {
    static Ledger instance;
    return instance;
}

std::mutex& status_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace detail

namespace {

void write_notes(json::Writer& w, const Notes& notes) {
    w.key("notas");
    json::Codec<Notes>::write(w, notes);
}

void write_fields(json::Writer&, const Nada&) {}
void write_fields(json::Writer& w, const Disponivel& s) {
    w.key("versao");
    w.string(s.versao);
    write_notes(w, s.notas);
}
void write_fields(json::Writer& w, const Baixando& s) {
    w.key("versao");
    w.string(s.versao);
    write_notes(w, s.notas);
    w.key("feito");
    w.number(s.feito);
    w.key("total");
    w.number(s.total);
}
void write_fields(json::Writer& w, const Pronta& s) {
    w.key("versao");
    w.string(s.versao);
    write_notes(w, s.notas);
}
void write_fields(json::Writer& w, const Instalando& s) {
    w.key("versao");
    w.string(s.versao);
}
void write_fields(json::Writer& w, const Mover& s) {
    w.key("versao");
    if (s.versao)
        w.string(*s.versao);
    else
        w.null();
}
void write_fields(json::Writer& w, const Manual& s) {
    w.key("versao");
    w.string(s.versao);
    w.key("baixar");
    w.string(s.baixar);
}

constexpr std::string_view TAGS[] = {"nada",       "disponivel", "baixando", "pronta",
                                     "instalando", "mover",      "manual"};

}  // namespace

Status state() {
    return with_ledger([](Ledger& ledger) { return ledger.status; });
}

void set_status(Status status) {
    const bool changed = with_ledger([&](Ledger& ledger) {
        if (ledger.status == status)
            return false;
        ledger.status = std::move(status);
        return true;
    });
    if (changed)
        events::emit(events::Changed{});
}

Status record_failure(const std::string& versao, const std::string& baixar, Status fallback) {
    return with_ledger([&](Ledger& ledger) -> Status {
        if (ledger.failed_version != versao) {
            ledger.failed_version = versao;
            ledger.failures = 1;
            return fallback;
        }
        ledger.failures += 1;
        if (ledger.failures < MAX_FAILURES)
            return fallback;
        return Manual{versao, baixar};
    });
}

std::optional<Manifest> ready_manifest() {
    return with_ledger([](Ledger& ledger) -> std::optional<Manifest> {
        if (ledger.ready && ledger.manifest && ledger.manifest->versao == ledger.ready->versao)
            return ledger.manifest;
        return std::nullopt;
    });
}

std::unique_lock<std::mutex> take_operation_lock() {
    static std::mutex lock;
    return std::unique_lock(lock);
}

std::string status_to_json(const Status& status) {
    json::Writer w;
    w.begin_object();
    w.key("estado");
    w.string(TAGS[status.index()]);
    std::visit([&](const auto& variant) { write_fields(w, variant); }, status);
    w.end_object();
    return std::move(w).finish().value_or(std::string());
}

#ifdef KIV_TEST_HOOKS
void reset_ledger() {
    with_ledger([](Ledger& ledger) { ledger = Ledger{}; });
}
#endif

}  // namespace kiv::update
