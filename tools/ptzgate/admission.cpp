#include "ptzgate/admission.h"

namespace ptzgate {

Admission::Admission(std::size_t total, std::size_t reserved)
    : total_(total), strangerRoom_(reserved < total ? total - reserved : 1) {}

Admission::Decision Admission::arrive(uint64_t id) {
  Decision decision;
  const bool full = strangers_.size() >= strangerRoom_ || total() >= total_;
  if (full && !strangers_.empty()) {
    // A stranger that has not finished a request by now is the one to go: the newcomer may be an
    // operator, and the one that waited longest is the likeliest to be holding room on purpose.
    decision.close = strangers_.front();
    entries_.erase(strangers_.front());
    strangers_.pop_front();
  }
  if (total() >= total_) return decision;  // all the room is taken by authenticated clients
  strangers_.push_back(id);
  entries_[id] = Entry{false, std::prev(strangers_.end())};
  decision.admit = true;
  return decision;
}

void Admission::authenticated(uint64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.authenticated) return;
  strangers_.erase(it->second.place);
  it->second.authenticated = true;
  ++authenticated_;
}

void Admission::left(uint64_t id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.authenticated)
    --authenticated_;
  else
    strangers_.erase(it->second.place);
  entries_.erase(it);
}

bool Admission::isAuthenticated(uint64_t id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.authenticated;
}

}  // namespace ptzgate
