// One stage of `vex encode`'s pipeline: items handed over in order are worked
// on a thread of its own, at most `depth` waiting, while the caller goes on
// with the next (FFmpeg decodes picture n+1 while picture n is quantised;
// picture n+1 is quantised while picture n's blocks are coded).
//
// Items are reused once worked, so a picture-sized item costs no allocation per
// picture. Without a thread to be had, each item is worked in line. Once an
// item fails, Push and Finish answer false with its reason.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vexenc {

template <typename Item>
class PipeWorker {
 public:
  using Work = std::function<bool(Item* item, std::string* why)>;
  // `threaded` false: every item is worked in line.
  PipeWorker(size_t depth, Work work, bool threaded = true) : depth_(depth), work_(std::move(work)) {
    if (!threaded) return;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  ~PipeWorker() { Finish(nullptr); }
  PipeWorker(const PipeWorker&) = delete;
  PipeWorker& operator=(const PipeWorker&) = delete;

  // `fill(Item*)` sets up the next item, which may hold what an earlier one
  // left (vectors keep their storage). Called from one thread only.
  template <typename Fill>
  bool Push(const Fill& fill, std::string* why) {
    if (!thread_.joinable()) {
      fill(&in_line_);
      return work_(&in_line_, why);
    }
    Item item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      space_.wait(lock, [&] { return waiting_.size() < depth_ || failed_; });
      if (failed_) {
        if (why) *why = problem_;
        return false;
      }
      if (!spare_.empty()) {
        item = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    // Outside the lock: copying a picture takes a while, and the one pusher
    // is the only one who adds to the queue.
    fill(&item);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for the items pushed; false with the reason when one failed.
  bool Finish(std::string* why) {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      ready_.notify_one();
      thread_.join();
    }
    if (failed_ && why) *why = problem_;
    return !failed_;
  }

 private:
  void Run() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !waiting_.empty() || done_; });
        if (waiting_.empty()) return;
        item = std::move(waiting_.front());
        waiting_.pop_front();
      }
      std::string problem;
      const bool ok = work_(&item, &problem);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(item));
        if (!ok) {
          failed_ = true;
          problem_ = problem;
        }
      }
      space_.notify_one();
      if (!ok) return;
    }
  }

  size_t depth_;
  Work work_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<Item> waiting_;
  std::vector<Item> spare_;
  Item in_line_;
  bool done_ = false, failed_ = false;
  std::string problem_;
};

}  // namespace vexenc
