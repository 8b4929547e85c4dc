// Telling systemd how the service is doing (Type=notify): ready, reloading,
// stopping. Without systemd (NOTIFY_SOCKET unset) every call does nothing.
// Thread-safe.
#ifndef LUMAXO_PLATFORM_SERVICENOTIFY_H_
#define LUMAXO_PLATFORM_SERVICENOTIFY_H_

#include <string>

namespace lumaxo {

// The service listens and serves; `status` is shown by systemctl status.
void NotifyReady(const std::string& status);
// The service reads its settings again; NotifyReady follows.
void NotifyReloading();
// The service is stopping.
void NotifyStopping();

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_SERVICENOTIFY_H_
