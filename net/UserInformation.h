// The user information item (0x50) of an association PDU and its sub-items.
//
// Holds one of each sub-item. Written: maximum length, implementation class UID,
// implementation version name (when not empty) and user identity (when its
// primary field is not empty). Read: also the asynchronous operations window,
// SCP/SCU role selection (the last one stays) and user identity response.
// The item length is always computed from what Write sends, so a user
// information read from one PDU can be written into another unchanged in form.
#ifndef LUMAXO_NET_USERINFORMATION_H_
#define LUMAXO_NET_USERINFORMATION_H_

#include <cstdint>
#include <string>

#include "net/Buffer.h"

namespace lumaxo {

class BoundedReader;

// 0x51: largest P-DATA-TF PDU (length field) the sender accepts; 0 = no limit.
struct MaxSubLength {
  uint32_t MaximumLength = 16384;
};

// 0x53.
struct AsyncOpWindow {
  uint16_t MaxOperationsInvoked = 0;
  uint16_t MaxOperationsPerformed = 0;
};

// 0x54.
struct SCPSCURole {
  std::string SopClassUid;
  uint8_t ScuRole = 0;
  uint8_t ScpRole = 0;
};

// 0x58. Fields longer than 64 bytes are cut when read.
struct UserIdentity {
  uint8_t IdentityType = 0;
  uint8_t PositiveResponseRequested = 0;
  std::string PrimaryField;
  std::string SecondaryField;
};

// 0x59.
struct UserIdentityResponse {
  std::string ServerResponse;
};

class UserInformation {
 public:
  uint32_t MaximumLength() const { return max_length_.MaximumLength; }
  void SetMaximumLength(uint32_t value) { max_length_.MaximumLength = value; }
  const std::string& ImpClass() const { return imp_class_; }
  void SetImpClass(const std::string& uid);
  const std::string& ImpVersion() const { return imp_version_; }
  void SetImpVersion(const std::string& name);
  // Identity type 2 (user name and passcode), positive response requested.
  void SetUserIdentity(const std::string& user, const std::string& passcode);
  // Removes the user identity so that it is not written.
  void ClearUserIdentity() { user_identity_ = UserIdentity{}; }

  const AsyncOpWindow& AsyncWindow() const { return async_; }
  const SCPSCURole& Role() const { return role_; }
  const UserIdentity& Identity() const { return user_identity_; }
  const UserIdentityResponse& IdentityResponse() const { return identity_response_; }

  // Reads everything after the type byte; consumes exactly the announced item
  // length when `in` holds it. False when that length does not fit `in`
  // (ItemLength() tells it), on an unknown sub-item ("WARNING, UserInformation::Read
  // Unknown Packet") or when the sub-items do not add up to the length.
  bool Read(BoundedReader& in);
  // Appends the wire form (no flush). `with_identity` false leaves the user
  // identity out (an accept must not carry a request's identity back).
  void Write(Buffer& link, bool with_identity = true);
  // Computes the item length from the sub-items that Write sends (logged at
  // level 2); returns the size on the wire (length + 4).
  uint32_t Size(bool with_identity = true);
  uint16_t ItemLength() const { return length_; }

 private:
  uint32_t Compute(bool with_identity, bool log);

  uint8_t item_type_ = 0x50;
  uint8_t reserved_ = 0;
  uint16_t length_ = 0;
  MaxSubLength max_length_;
  std::string imp_class_;
  std::string imp_version_;
  AsyncOpWindow async_;
  SCPSCURole role_;
  UserIdentity user_identity_;
  UserIdentityResponse identity_response_;
};

}  // namespace lumaxo

#endif  // LUMAXO_NET_USERINFORMATION_H_
