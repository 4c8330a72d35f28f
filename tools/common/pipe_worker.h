// The tools' threads. PipeWorker is one stage of a pipeline: items handed over
// in order are worked on threads of their own, at most `depth` waiting, while
// the caller goes on with the next (FFmpeg decodes picture n+1 while picture n
// is quantised; picture n+1 is quantised while picture n's blocks are coded;
// the check measures frames while the next ones decode; an export writes frame
// n while frame n+1 decodes). One thread works the items in the order given;
// with more, each takes the next as it comes free. OnTwoThreads splits one
// piece of work in two halves.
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

namespace vextools {

template <typename Item>
class PipeWorker {
 public:
  using Work = std::function<bool(Item* item, std::string* why)>;
  // `threads` 0: every item is worked in line.
  PipeWorker(size_t depth, Work work, int threads = 1) : depth_(depth), work_(std::move(work)) {
    for (int t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        break;  // the ones running take every item
      }
    }
  }
  ~PipeWorker() { Finish(nullptr); }
  PipeWorker(const PipeWorker&) = delete;
  PipeWorker& operator=(const PipeWorker&) = delete;

  // `fill(Item*)` sets up the next item, which may hold what an earlier one
  // left (vectors keep their storage). Called from one thread only.
  template <typename Fill>
  bool Push(const Fill& fill, std::string* why) {
    if (threads_.empty()) {
      if (!failed_) {
        fill(&in_line_);
        std::string problem;
        if (work_(&in_line_, &problem)) return true;
        failed_ = true;
        problem_ = problem;
      }
      if (why) *why = problem_;
      return false;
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
    if (!threads_.empty()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
      }
      ready_.notify_all();
      for (std::thread& t : threads_) t.join();
      threads_.clear();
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
      space_.notify_one();  // room for the next while this one is worked
      std::string problem;
      const bool ok = work_(&item, &problem);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(item));
        if (!ok && !failed_) {  // the first failure's reason
          failed_ = true;
          problem_ = problem;
        }
      }
      if (!ok) {
        space_.notify_all();  // a waiting Push answers with the reason
        return;
      }
    }
  }

  size_t depth_;
  Work work_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<Item> waiting_;
  std::vector<Item> spare_;
  Item in_line_;
  bool done_ = false, failed_ = false;
  std::string problem_;
};

// Runs job(0) here and job(1) on a second thread when one can be started
// (else here too, after job(0)).
template <typename F>
void OnTwoThreads(F job) {
  std::thread helper;
  try {
    helper = std::thread(job, 1);
  } catch (const std::system_error&) {
  }
  job(0);
  if (helper.joinable()) helper.join();
  else job(1);
}

}  // namespace vextools
