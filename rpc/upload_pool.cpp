/*
 * Runs uploads on one worker thread per RpcConnection, fed from a queue guarded by one mutex and
 * condition variable. Submit queues a task with a promise. A worker takes tasks front first, runs
 * Upload with a keeper that only records save points, and sets the outcome with its held log.
 * TakeUp later replays that log and those saves on the caller's thread.
 */
#include "rpc/upload_pool.h"

#include "core/log.h"
#include "rpc/upload.h"

namespace Talvex::Rpc {

UploadPool::UploadPool(int connections, const Endpoint& endpoint, ImportParams& params) {
    for (int i = 0; i < connections; ++i) connections_.push_back(std::make_unique<RpcConnection>(endpoint, params));
    for (auto& connection : connections_) workers_.emplace_back([this, c = connection.get()] { Work(*c); });
}

UploadPool::~UploadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The futures of dropped tasks report a broken promise; a task already taken finishes
        // before join returns.
        tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::future<UploadOutcome> UploadPool::Submit(UploadJob job) {
    std::future<UploadOutcome> future;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(Task{std::move(job), {}});
        // Taken under the lock, before any worker can move the task out of the queue.
        future = tasks_.back().outcome.get_future();
    }
    wake_.notify_one();
    return future;
}

void UploadPool::Work(RpcConnection& connection) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        UploadOutcome outcome;
        {
            LogHold hold;
            const FailedUploadKeeper keep = [&](const std::string& reason) {
                // The count of held lines so far marks where TakeUp must place this save.
                outcome.saves.push_back({hold.Size(), reason});
            };
            try {
                const std::string* header = task.job.partHeader ? &*task.job.partHeader : nullptr;
                outcome.token = Upload(connection, task.job.authToken, *task.job.content, task.job.size, header, keep);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            outcome.log = hold.Take();
        }
        task.outcome.set_value(std::move(outcome));
    }
}

void TakeUp(UploadOutcome& outcome, ByteStream& content, uint64_t size, const std::string& logDirectory) {
    size_t next = 0;
    // The bound is inclusive, so saves recorded after the last line still run.
    for (size_t line = 0; line <= outcome.log.size(); ++line) {
        for (; next < outcome.saves.size() && outcome.saves[next].first == line; ++next)
            SaveFailedUpload(content, size, outcome.saves[next].reason, logDirectory);
        if (line < outcome.log.size()) LogText(outcome.log[line]);
    }
}

}  // namespace Talvex::Rpc
