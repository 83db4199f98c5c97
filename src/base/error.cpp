/*
 * Builds errors as immutable nodes linked through their causes. Wrapping shares the cause's node
 * instead of copying it, so a sentinel keeps its identity however deep it lies and Is can compare
 * addresses.
 */
#include "base/error.h"

namespace vantrel::base {

namespace {
const std::string kEmpty;
}

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), nullptr, nullptr})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(cause.node_), nullptr})) {}

Error::Error(std::string message, std::shared_ptr<const ErrorDetail> detail, Error cause)
    : node_(
          std::make_shared<const Node>(Node{std::move(message), std::move(cause.node_), std::move(detail)})) {
}

const std::string& Error::Message() const { return node_ ? node_->message : kEmpty; }

Error Error::Unwrap() const {
  Error e;
  if (node_) e.node_ = node_->cause;
  return e;
}

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error; the loop below could never match it.
  if (!target.node_) return node_ == nullptr;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace vantrel::base
