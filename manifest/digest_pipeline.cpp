// The digest pipeline: one reader thread, worker threads, and the calling thread as the writer,
// meeting under one lock.
#include "manifest/digest_pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "digest/md5.h"
#include "manifest/file_digest.h"

namespace {

constexpr unsigned kMostWorkers = 64;  // a 32-bit process must still have room for their stacks
constexpr std::size_t kMiB = 1024 * 1024;

// Whole files packed into one piece, up to this many: enough to make each hand-over worth
// its locking, few enough to keep the workers busy on a tree of small files.
constexpr std::size_t kMostFilesPerPack = 64;

using PieceBuffer = std::unique_ptr<unsigned char[]>;

// One file's place in the manifest: its digest, or the mark that it gets no line.
struct Job {
  explicit Job(std::size_t index) : index(index) {}

  const std::size_t index;  // in the file list
  bool failed = false;      // the file could not be read whole
  bool finished = false;    // no worker touches it any more
  char digest[kMd5HexLength + 1] = {};
};

// A piece of a large file, read and waiting for its worker.
struct Piece {
  PieceBuffer bytes;
  std::uint32_t count;
};

// A file of a pack: where its bytes lie in the pack's piece.
struct Slice {
  std::size_t index;  // in the file list
  Job* job;           // set when the pack is handed over
  std::uint32_t offset;
  std::uint32_t count;
};

// The work one worker takes at once: whole files packed into one piece, or one large file
// whose pieces arrive while it is digested.
struct Task {
  PieceBuffer packed;
  std::uint32_t packedBytes = 0;
  std::vector<Slice> slices;

  Job* streamed = nullptr;
  std::deque<Piece> pieces;  // read and not yet digested, in file order
  bool allRead = false;      // the reader has added the last piece
};

// The piece buffers the memory budget allows: made when first needed, reused afterwards.
class PiecePool {
 public:
  explicit PiecePool(std::size_t capacity) : unmade_(capacity) {}

  // A buffer of kPieceSize bytes, or null when every buffer is out or memory ran short.
  PieceBuffer Take() {
    if (free_.empty()) {
      if (unmade_ == 0) return nullptr;
      PieceBuffer made(new (std::nothrow) unsigned char[kPieceSize]);
      if (made == nullptr) {
        unmade_ = 0;  // the budget ends where the memory does
        return nullptr;
      }
      --unmade_;
      free_.push_back(std::move(made));
    }
    PieceBuffer taken = std::move(free_.back());
    free_.pop_back();
    ++out_;
    return taken;
  }

  void Give(PieceBuffer buffer) {
    free_.push_back(std::move(buffer));
    --out_;
  }

  std::size_t Out() const { return out_; }

 private:
  std::vector<PieceBuffer> free_;
  std::size_t unmade_;
  std::size_t out_ = 0;
};

// Digests every file on the calling thread, one after the other, through one piece.
bool DigestInTurn(const std::string& base, const std::vector<std::string>& files,
                  const DigestSink& sink) {
  std::vector<unsigned char> piece(kPieceSize);
  char digest[kMd5HexLength + 1];
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (DigestFile(base + "\\" + files[i], digest, piece.data()) && !sink(i, digest)) return false;
  }
  return true;
}

class Pipeline {
 public:
  Pipeline(const std::string& base, const std::vector<std::string>& files, const DigestPlan& plan)
      : base_(base),
        files_(files),
        workers_(static_cast<unsigned>(std::min<std::size_t>(plan.workers, files.size()))),
        pool_(std::max<std::size_t>(1, plan.memoryBudget / kPieceSize)),
        // A large file may fill one worker's share of the budget, no more, so that it does not
        // keep the reader from the files after it while other workers wait.
        mostPiecesPerFile_(
            std::max<std::size_t>(1, plan.memoryBudget / kPieceSize / plan.workers)) {}

  // Stops what still runs and waits for every thread.
  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Stop();
      readingDone_ = true;  // for workers whose reader never started
    }
    for (std::thread& thread : threads_) thread.join();
  }

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Starts the workers and the reader. False when the system gives no worker or no reader.
  bool Start() {
    threads_.reserve(workers_ + 1);
    try {
      for (unsigned i = 0; i < workers_; ++i) threads_.emplace_back(&Pipeline::DigestTasks, this);
    } catch (const std::system_error&) {
      if (threads_.empty()) return false;  // otherwise carry on with the workers there are
    }
    try {
      threads_.emplace_back(&Pipeline::ReadFiles, this);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The writer: hands the digests to sink in list order as they are finished.
  bool WriteInOrder(const DigestSink& sink) {
    struct Line {
      std::size_t index;
      char digest[kMd5HexLength + 1];
    };
    std::vector<Line> ready;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      jobFinished_.wait(lock,
                        [this] { return FrontFinished() || (ordered_.empty() && readingDone_); });
      if (ordered_.empty()) return true;
      ready.clear();
      for (; FrontFinished(); ordered_.pop_front()) {
        const Job& job = ordered_.front();
        if (!job.failed) {
          ready.push_back({job.index, {}});
          std::memcpy(ready.back().digest, job.digest, sizeof job.digest);
        }
      }
      lock.unlock();
      for (const Line& line : ready) {
        if (!sink(line.index, line.digest)) {
          lock.lock();
          Stop();
          return false;
        }
      }
      lock.lock();
    }
  }

 private:
  // Called with the lock held, as are all the helpers below that touch shared state.
  void Stop() {
    stopping_ = true;
    taskAdded_.notify_all();
    pieceAdded_.notify_all();
    pieceFreed_.notify_all();
  }

  bool FrontFinished() const { return !ordered_.empty() && ordered_.front().finished; }

  // The reader: opens, sizes and reads the files one at a time, in list order.
  void ReadFiles() {
    for (std::size_t i = 0; i < files_.size() && !stopping_; ++i) {
      PieceReader reader;
      if (!reader.Open(base_ + "\\" + files_[i])) continue;
      if (reader.Left() <= kPieceSize)
        ReadIntoPack(reader, i);
      else
        ReadInPieces(reader, i);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    HandOverPack();
    readingDone_ = true;
    taskAdded_.notify_all();
    jobFinished_.notify_one();
  }

  // Reads a file of at most one piece whole, behind the files already in the pack.
  void ReadIntoPack(PieceReader& reader, std::size_t index) {
    if (pack_ != nullptr && (kPieceSize - pack_->packedBytes < reader.Left() ||
                             pack_->slices.size() == kMostFilesPerPack)) {
      std::lock_guard<std::mutex> lock(mutex_);
      HandOverPack();
    }
    if (pack_ == nullptr) {
      PieceBuffer bytes = TakePiece(nullptr);
      if (bytes == nullptr) return;
      pack_ = std::make_unique<Task>();
      pack_->packed = std::move(bytes);
    }
    std::uint32_t count = 0;
    if (!reader.ReadPiece(pack_->packed.get() + pack_->packedBytes, count)) return;
    pack_->slices.push_back({index, nullptr, pack_->packedBytes, count});
    pack_->packedBytes += count;
  }

  // Reads a file larger than a piece, handing each piece to its worker as it comes.
  void ReadInPieces(PieceReader& reader, std::size_t index) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      HandOverPack();  // the files before this one, so that the order of jobs stays the list's
    }
    Task* stream = nullptr;  // made with the first piece
    while (reader.Left() > 0) {
      PieceBuffer bytes = TakePiece(stream);
      std::uint32_t count = 0;
      const bool read = bytes != nullptr && reader.ReadPiece(bytes.get(), count);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!read) {
        if (bytes != nullptr) pool_.Give(std::move(bytes));
        if (stream != nullptr) {
          stream->streamed->failed = true;
          pieceAdded_.notify_all();
        }
        return;
      }
      if (stream == nullptr) {
        auto task = std::make_unique<Task>();
        task->streamed = &ordered_.emplace_back(index);
        stream = task.get();
        AddTask(std::move(task));
      }
      stream->pieces.push_back({std::move(bytes), count});
      stream->allRead = reader.Left() == 0;
      pieceAdded_.notify_all();
    }
  }

  // Gives the pack being filled, if any, to the workers, its files to the writer.
  void HandOverPack() {
    if (pack_ == nullptr) return;
    if (pack_->slices.empty()) {  // every file meant for it failed
      pool_.Give(std::move(pack_->packed));
      pack_.reset();
      pieceFreed_.notify_one();
      return;
    }
    for (Slice& slice : pack_->slices) slice.job = &ordered_.emplace_back(slice.index);
    AddTask(std::move(pack_));
  }

  void AddTask(std::unique_ptr<Task> task) {
    waiting_.push_back(std::move(task));
    taskAdded_.notify_one();
  }

  // A piece for the next read of stream (null for a pack), once the budget and the stream's
  // share of it allow. Null when stopping, or when memory cannot hold even one piece.
  PieceBuffer TakePiece(const Task* stream) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) return nullptr;
      if (stream == nullptr || stream->pieces.size() < mostPiecesPerFile_) {
        if (PieceBuffer piece = pool_.Take()) return piece;
        if (pool_.Out() == 0) return nullptr;
      }
      pieceFreed_.wait(lock);  // a piece out will come back
    }
  }

  // A worker: takes one task at a time and digests it.
  void DigestTasks() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      taskAdded_.wait(lock, [this] { return !waiting_.empty() || readingDone_; });
      if (waiting_.empty()) return;
      const std::unique_ptr<Task> task = std::move(waiting_.front());
      waiting_.pop_front();
      if (task->streamed != nullptr)
        DigestStream(*task, lock);
      else
        DigestPack(*task, lock);
      if (FrontFinished()) jobFinished_.notify_one();
    }
  }

  void DigestPack(Task& pack, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    // A job's digest is read by the writer only once the job is marked finished, under the lock.
    for (const Slice& slice : pack.slices)
      Md5Hex(pack.packed.get() + slice.offset, slice.count, slice.job->digest);
    lock.lock();
    for (const Slice& slice : pack.slices) slice.job->finished = true;
    pool_.Give(std::move(pack.packed));
    pieceFreed_.notify_one();
  }

  // Digests the pieces of a large file while the reader adds them; the lock is released while
  // a piece is digested. Ends only once the reader is done with the file.
  void DigestStream(Task& stream, std::unique_lock<std::mutex>& lock) {
    Job& job = *stream.streamed;
    Md5Stream digest;
    for (;;) {
      pieceAdded_.wait(lock,
                       [&] { return !stream.pieces.empty() || stream.allRead || job.failed; });
      if (stream.pieces.empty()) break;
      Piece piece = std::move(stream.pieces.front());
      stream.pieces.pop_front();
      if (!job.failed && !stopping_) {
        lock.unlock();
        digest.Update(piece.bytes.get(), piece.count);
        lock.lock();
      }
      pool_.Give(std::move(piece.bytes));
      pieceFreed_.notify_one();
    }
    if (job.failed || stopping_) {
      job.failed = true;
    } else {
      digest.Finish(job.digest);
    }
    job.finished = true;
  }

  const std::string& base_;
  const std::vector<std::string>& files_;
  const unsigned workers_;
  std::unique_ptr<Task> pack_;  // the reader's pack being filled, not yet handed over

  std::mutex mutex_;  // guards everything below
  std::condition_variable taskAdded_, pieceAdded_, pieceFreed_, jobFinished_;
  PiecePool pool_;
  const std::size_t mostPiecesPerFile_;
  std::deque<Job> ordered_;                    // every file not yet written, in list order
  std::deque<std::unique_ptr<Task>> waiting_;  // tasks no worker has taken yet
  bool readingDone_ = false;
  std::atomic<bool> stopping_{false};  // also read unlocked, by the reader between files
  std::vector<std::thread> threads_;
};

}  // namespace

DigestPlan DefaultDigestPlan() {
  const unsigned hardware = std::thread::hardware_concurrency();  // 0 when unknown
  const std::size_t budget = sizeof(void*) < 8 ? 256 * kMiB : 1024 * kMiB;
  return {std::clamp(hardware, 1u, kMostWorkers), budget};
}

bool DigestFiles(const std::string& base, const std::vector<std::string>& files,
                 const DigestPlan& plan, const DigestSink& sink) {
  if (plan.workers > 1 && files.size() > 1) {
    Pipeline pipeline(base, files, plan);
    if (pipeline.Start()) return pipeline.WriteInOrder(sink);
  }
  return DigestInTurn(base, files, sink);
}
