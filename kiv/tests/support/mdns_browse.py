#!/usr/bin/python3
"""An independent mDNS browser for tests (python3-zeroconf): browses one service type and
prints one line per event until killed or the time-out passes:
  added NAME server=HOST port=PORT addresses=A,B txt=["k=v", ...]   (TXT strings in wire order)
  removed NAME
usage: mdns_browse.py TYPE SECONDS"""
import json
import sys
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf


def txt_strings(raw):
    out, i = [], 0
    while i < len(raw):
        size = raw[i]
        out.append(raw[i + 1:i + 1 + size].decode("utf-8", "replace"))
        i += 1 + size
    return out


def main():
    service_type, seconds = sys.argv[1], float(sys.argv[2])
    zc = Zeroconf(ip_version=IPVersion.V4Only)

    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            info = zeroconf.get_service_info(service_type, name, timeout=3000)
            if info is None:
                print(f"unresolved {name}", flush=True)
                return
            print(f"added {name} server={info.server} port={info.port} "
                  f"addresses={','.join(info.parsed_addresses())} "
                  f"txt={json.dumps(txt_strings(info.text))}", flush=True)
        elif state_change is ServiceStateChange.Removed:
            print(f"removed {name}", flush=True)

    ServiceBrowser(zc, service_type, handlers=[on_change])
    print("browsing", flush=True)
    time.sleep(seconds)
    zc.close()


if __name__ == "__main__":
    main()
