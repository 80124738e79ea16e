/*
 * Keeps one global pointer to the watch in use; scopes save and restore it, so they must end in
 * reverse order of creation.
 */
#include "textio/read_watch.h"

#include <utility>

namespace textio {
namespace {

ReadWatch* watch_in_use = nullptr;

}  // namespace

ReadWatch* read_watch() { return watch_in_use; }

ScopedReadWatch::ScopedReadWatch(ReadWatch& watch) : previous_(watch_in_use) {
  watch_in_use = &watch;
}

ScopedReadWatch::~ScopedReadWatch() { watch_in_use = previous_; }

WatchedRead::WatchedRead(std::string path) : path_(std::move(path)), watch_(watch_in_use) {
  if (watch_ != nullptr) watch_->opened(path_);
}

void WatchedRead::read(std::string_view bytes) {
  // The watch was fixed at construction and must outlive this reader; `ended_` keeps closed() to
  // one call.
  if (watch_ == nullptr || ended_) return;
  if (!bytes.empty()) {
    watch_->read(path_, bytes);
    return;
  }
  ended_ = true;
  watch_->closed(path_);
}

}  // namespace textio
