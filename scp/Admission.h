// Who is served: the one admission policy of the print SCP. It owns the limits
// (ListenerLimits) and the counts they are checked against: the associations
// admitted (in all and per peer address), the connections being served (in all
// and per peer address, from the accept to the end of their thread), and the
// films each calling AE title printed in the last hour (MaxFilmsPerHour).
//
// Made by the service's owner (lumaxod's main) and handed to every listener,
// which hands it to each association it accepts; a reload puts new limits in
// force here for the connections that follow. The plain and the DICOM TLS
// listener share one, so that the limits bound the service, not one port.
// Thread-safe.
#ifndef LUMAXO_SCP_ADMISSION_H_
#define LUMAXO_SCP_ADMISSION_H_

#include <climits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "config/ListenerLimits.h"
#include "scp/FilmRateLimit.h"

namespace lumaxo {

class Admission {
 public:
  static constexpr int kDefaultMaxPerAddress = 16;
  // Connections being read or rejected beyond MaxAssociations(); past these a
  // connection is closed at once, so that threads and descriptors stay bounded.
  static constexpr int kSpareThreads = 64;

  // No limit on associations and kDefaultMaxPerAddress per address until
  // Apply puts the configured ones in force.
  Admission() = default;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Puts `limits` in force for the associations admitted from now on (those
  // admitted already are not ended): MaxAssociations() (0: derived from the
  // soft descriptor limit in force), MaxPerAddress() (0: the default) and
  // the process's memory budget (0: its default), which the memory of every
  // association shares.
  void Apply(const ListenerLimits& limits);

  // The most associations admitted at once.
  int MaxAssociations() const;
  // The most associations admitted at once from one peer address.
  int MaxPerAddress() const;
  // The default MaxAssociations() for a soft descriptor limit of `descriptors`:
  // two descriptors per association and some for the service itself.
  static int DefaultMaxAssociations(long descriptors);

  // What the listener does with a connection just accepted from `peer_address`.
  enum class Connection {
    kServe,
    // The address holds twice its share of connections: closed unread, so
    // that its rejects do not take the threads other hosts need.
    kOverAddressShare,
    // MaxAssociations() plus kSpareThreads connections are served already.
    kOverThreadMargin,
  };
  Connection CheckConnection(const std::string& peer_address) const;
  // A connection from `peer_address` is served from now on, until Closed.
  void Opened(const std::string& peer_address);
  void Closed(const std::string& peer_address);
  // The connections served now, in all and from `peer_address`.
  long Connections() const;
  long ConnectionsFrom(const std::string& peer_address) const;

  // Admits one association from `peer_address`: true, with the association
  // count it makes in `*count`, unless its address holds MaxPerAddress()
  // admissions already (`*refusal` kAddressShare) or MaxAssociations() are
  // admitted (kTotal). An admitted association is counted until Leave; a
  // burst of connections still being read thus cannot crowd out its own
  // first members.
  enum class Refusal { kNone, kAddressShare, kTotal };
  bool Admit(const std::string& peer_address, int* count, Refusal* refusal);
  // Gives back an admission of `peer_address`; returns the association count left.
  int Leave(const std::string& peer_address);
  // The associations admitted now.
  int AssociationCount() const;

  // The films per calling AE title of every association admitted here.
  FilmRateLimit& FilmsPerHour() { return films_per_hour_; }

 private:
  mutable std::mutex mutex_;
  int max_associations_ = INT_MAX;
  int max_per_address_ = kDefaultMaxPerAddress;
  int associations_ = 0;
  long connections_ = 0;
  std::unordered_map<std::string, long> admitted_from_;
  std::unordered_map<std::string, long> connections_from_;
  FilmRateLimit films_per_hour_;
};

}  // namespace lumaxo

#endif  // LUMAXO_SCP_ADMISSION_H_
