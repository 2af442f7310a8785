// Which connections the gateway keeps when more arrive than it has room for. Anyone who can reach
// the port can open connections, and an operator who needs to stop a camera may share their
// address (a NAT, the TLS proxy in front), so room is never decided by address: connections that
// have not shown a valid token or session are kept in arrival order within their own share, and
// the oldest of them is closed to make room for a new one. The rest of the room is kept for
// connections that have shown who they are, so that no number of strangers can push an operator
// out, and a stranger's new connection (which may be the operator's first) always gets in.
#ifndef TOOLS_PTZGATE_ADMISSION_H
#define TOOLS_PTZGATE_ADMISSION_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

namespace ptzgate {

class Admission {
 public:
  // `total` connections at most, of which `reserved` only for authenticated ones.
  Admission(std::size_t total, std::size_t reserved);

  struct Decision {
    bool admit = false;
    // A connection to close first, to make room: the oldest that has not authenticated.
    std::optional<uint64_t> close;
  };
  // A new connection `id`, not yet authenticated. When admitted it counts as here at once; the
  // connection to close has already been counted out.
  Decision arrive(uint64_t id);
  // `id` showed a valid token or session: it leaves the strangers' share for good.
  void authenticated(uint64_t id);
  // `id` closed (also after it was picked to be closed: then nothing changes).
  void left(uint64_t id);

  bool isAuthenticated(uint64_t id) const;
  std::size_t strangers() const { return strangers_.size(); }
  std::size_t total() const { return strangers_.size() + authenticated_; }

 private:
  struct Entry {
    bool authenticated = false;
    std::list<uint64_t>::iterator place;  // in strangers_, while not authenticated
  };
  const std::size_t total_;
  const std::size_t strangerRoom_;
  std::list<uint64_t> strangers_;  // oldest first
  std::unordered_map<uint64_t, Entry> entries_;
  std::size_t authenticated_ = 0;
};

}  // namespace ptzgate

#endif
