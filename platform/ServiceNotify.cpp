/*
 * Sends service state messages to systemd through sd_notify.
 */
#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

namespace lumaxo {
namespace {

// A line break would end the STATUS value and start another assignment.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

void NotifyReady(const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + OneLine(status)).c_str());
}

void NotifyReloading() { sd_notify(0, "RELOADING=1\nSTATUS=Reading the settings again"); }

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace lumaxo
