#include "gtk/pages.hpp"

namespace tessaloom::gtk {
namespace {

class PlaceholderPages : public Pages {
  public:
    kiv::Result<void> assemble() override { return {}; }
    void attach(Host&, std::function<void(Call)>) override {}
    kiv::Result<GtkWidget*> create(const WindowOptions& wanted) override {
        return gtk_label_new(wanted.label.c_str());
    }
    void emit(GtkWidget*, std::string_view, std::string_view) override {}
    std::unique_ptr<PageChannel> channel(const std::string&, const kiv::json::Value&) override {
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<Pages> placeholder_pages() {
    return std::make_unique<PlaceholderPages>();
}

}  // namespace tessaloom::gtk
