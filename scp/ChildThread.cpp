#include "scp/ChildThread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "imaging/FilmComposition.h"
#include "net/Socket.h"
#include "output/JobHistory.h"
#include "output/Outputs.h"
#include "output/SendToPACS.h"
#include "output/ServiceMetrics.h"
#include "output/StoredSession.h"
#include "platform/ExecutablePath.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "scp/AssociationNegotiation.h"
#include "scp/IdleMemoryRelease.h"

namespace lumaxo {
namespace {

std::string EndText(Socket::ReadEnd end, uint32_t timeout_seconds) {
  switch (end) {
    case Socket::ReadEnd::kPeerClosed:
      return "closed by the peer";
    case Socket::ReadEnd::kTimedOut:
      return "nothing received for " + std::to_string(timeout_seconds) + " s";
    default:
      return "a socket error";
  }
}

// Where this association's films go: the one place that ties the film boxes to
// the output layer. Without a started service the executable's folder holds
// the service files.
FilmOutput FilmOutputOf(const ServiceState& state, std::shared_ptr<JobHistory> history,
                        const std::string& peer_address,
                        std::shared_ptr<std::atomic<int>> films_recorded) {
  FilmOutput output;
  output.record_film = [history, peer_address, films_recorded](const FilmRecord& record) {
    CountFilm(record.settings->rule.AETitle, record.status, record.seconds);
    // Queued counts: the film's answer never waits for its row to be written.
    if (history != nullptr && history->RecordFilm(record, peer_address).Queued()) {
      films_recorded->fetch_add(1);
    }
  };
  output.record_pictures = history != nullptr && history->Recording();
  output.service_folder = state.ServiceFolder.empty() ? ExecutableFolder() : state.ServiceFolder;
  output.outputs = ServiceOutputs::From(ConfigurationOf(state), output.service_folder);
  output.stored_session = std::make_shared<StoredSession>(
      state.Configuration ? state.Configuration->ImageDir : ExecutableFolder() + "imagebox/");
  return output;
}

}  // namespace

void ChildThread::Start(int fd, const std::string& peer_address, AssociationSettings settings,
                        std::shared_ptr<Admission> admission,
                        std::shared_ptr<const TlsContext> tls) {
  ChildThread* child = nullptr;
  AssociationThreadStarted();
  admission->Opened(peer_address);
  try {
    child = new ChildThread(fd, peer_address, std::move(settings), admission, std::move(tls));
    std::thread([child, admission] {
      // The message loop catches what a request raises; this catches the rest
      // (negotiation, the end of the association), which must not end the service.
      try {
        child->Execute();
      } catch (const std::exception& e) {
        WriteLog(std::string("ERROR, ChildThread::Execute, ") + e.what() +
                 ", Socket: " + child->association_.Number());
      }
      const std::string address = child->association_.peer_address;
      delete child;
      admission->Closed(address);
      AssociationThreadEnded();
    }).detach();
  } catch (const std::exception& e) {
    // Out of threads or memory: this connection is closed unserved, the
    // listener and the other associations go on.
    admission->Closed(peer_address);
    AssociationThreadEnded();
    WriteLog(std::string("ERROR, ChildThread::Start, cannot serve the connection, ") + e.what());
    if (child != nullptr) {
      delete child;  // its PDU service closes the connection
    } else {
      Socket orphan;
      orphan.AdoptDataSocket(fd);
    }
  }
}

ChildThread::ChildThread(int fd, std::string peer_address, AssociationSettings settings,
                         std::shared_ptr<Admission> admission,
                         std::shared_ptr<const TlsContext> tls)
    : admission_(std::move(admission)),
      tls_(std::move(tls)),
      association_(fd, std::move(peer_address), std::move(settings)),
      dispatcher_(association_, *admission_) {
  // A response is a command set and a data set sent one after the other: with
  // Nagle's algorithm the second waits for the peer's delayed acknowledgement
  // of the first (about 40 ms per response).
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  PDU_Service& pdu = association_.pdu;
  pdu.Link().GetSocket().AdoptDataSocket(fd);
  pdu.Link().GetSocket().SetTimeOut(association_.settings.read_timeout_seconds);
  // An image no film can hold is refused from its header, before its pixels.
  pdu.SetImageLimit(static_cast<uint64_t>(kMaxFilmPixels));
  association_.film_session.output_ =
      FilmOutputOf(association_.settings.state, association_.settings.history,
                   association_.peer_address, association_.films_recorded);
}

ChildThread::~ChildThread() { Leave(); }

void ChildThread::Leave() {
  if (!admitted_) return;
  admitted_ = false;
  admission_->Leave(association_.peer_address);
}

void ChildThread::Execute() {
  PDU_Service& pdu = association_.pdu;
  pdu.SetDump(LogAt(2));
  const std::string number = association_.Number();
  WriteLog("INFO, ChildThread::Execute, Start " + number);

  {
    AssociationNegotiation negotiation(association_, *admission_, tls_);
    admitted_ = negotiation.Run();
    refused_why_ = negotiation.RefusedWhy();
  }
  if (!admitted_) {
    // A connection that sent no association request (a port probe) is not
    // a modality's attempt: only a refused request counts.
    if (!refused_why_.empty()) {
      CountAssociation(false);
      RecordAssociationEnd();
    }
    return;
  }
  dispatcher_.Accepted();
  CountAssociation(true);

  bool go_on = true;
  while (go_on) {
    try {
      if (!dispatcher_.WaitForRequest() || !pdu.Read(association_.command)) break;
      go_on = dispatcher_.Dispatch(association_.command.GetUS(0x0000, 0x0100));
    } catch (const std::exception& e) {
      // Nothing a peer sends may end the service: the association ends instead.
      WriteLog(std::string("ERROR, ChildThread::Execute, ") + e.what() + ", Socket: " + number);
      association_.EndNow();
      go_on = false;
    }
    association_.command.Clear();
  }
  LogConnectionEnd(number);
  RecordAssociationEnd();

  association_.command.Clear();
  association_.dataset.Clear();
  association_.film_session.ClearFilmBoxes();
  Leave();
  // However the association ended (release, abort, lost connection, a handler
  // that ended it), its study folders are complete now.
  if (association_.recorder) association_.recorder->EndAssociation();
  if (association_.closed_by_handler) return;
  // The peer may still be reading the last response: the connection is kept
  // for it, but no longer than it keeps its own side open.
  pdu.Link().GetSocket().AwaitPeerClose(association_.settings.end_wait);
  if (LogAt(1)) {
    WriteLog("INFO, Close Connection: " + number +
             ", ccount=" + std::to_string(admission_->AssociationCount()));
    WriteLog("INFO, Used Memory: " + std::to_string(UsedMemoryMB()) + " MBytes");
  }
}

void ChildThread::LogConnectionEnd(const std::string& number) {
  if (association_.closed_by_handler || !association_.pdu.ConnectionLost() ||
      association_.pdu.PeerAborted())
    return;
  const Socket::ReadEnd end = association_.pdu.ConnectionEnd();
  const std::string why = EndText(end, association_.pdu.Link().GetSocket().TimeOut());
  const std::string who = association_.calling_ae_title + " at " + association_.peer_address;
  if (association_.pdu.LostInsidePdu() || end == Socket::ReadEnd::kError) {
    WriteLog("ERROR, ChildThread::Execute, the connection with " + who +
             " ended inside a message (" + why + "), Socket: " + number);
  } else {
    WriteLog("WARNING, ChildThread::Execute, association with " + who +
             " ended without a release (" + why + "), Socket: " + number);
  }
}

void ChildThread::RecordAssociationEnd() {
  if (association_.settings.history == nullptr || association_.films_recorded->load() > 0) return;
  std::string why = refused_why_;
  if (why.empty()) {
    if (association_.pdu.PeerAborted()) {
      why = "aborted by the peer";
    } else if (association_.closed_by_handler) {
      why = "ended by the service";
    } else if (association_.pdu.ConnectionLost()) {
      why = "ended without a release: " + EndText(association_.pdu.ConnectionEnd(),
                                                  association_.pdu.Link().GetSocket().TimeOut());
    } else {
      return;  // released: an echo, a status query, a session without a print
    }
  }
  // The titles as sent: a refused request may not have been accepted far
  // enough to have them trimmed into the association's own.
  const std::string calling = association_.calling_ae_title.empty()
                                  ? TrimControl(association_.pdu.AssocRQ().CallingApTitle())
                                  : association_.calling_ae_title;
  const std::string called = association_.called_ae_title.empty()
                                 ? TrimControl(association_.pdu.AssocRQ().CalledApTitle())
                                 : association_.called_ae_title;
  association_.settings.history->RecordAssociation(association_.socket_number,
                                                   association_.peer_address, calling, called, why);
}

}  // namespace lumaxo
