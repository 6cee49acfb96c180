/*
 * Turns the bytes of device_write into lines, runs them one by one on the board's executor and
 * hands their answers to device_read. A line goes from the framer into the queue, through
 * process() and runStep() on the board, and back through lineDone() to the network side, where
 * serveRead() cuts its answer to what the reader asked for. Both sides share a few atomics: the
 * generation that clear() raises, the count of unread answers, and the closed and waiting flags.
 * Callbacks are told once, or dropped by close().
 */
#include "link.h"

#include <algorithm>

namespace scpi::vxi11 {

namespace {

// What io_timeout a read waits at most: VISA's infinite time-out (2^32 - 1
// ms) would outlast any timer, and the idle limit ends such clients anyway.
constexpr std::chrono::hours kLongestRead{24};

}  // namespace

Link::Link(Instrument& instrument, asio::any_io_executor network, asio::any_io_executor board, std::int32_t id,
           Log log)
    : instrument_(instrument),
      network_(std::move(network)),
      board_(std::move(board)),
      id_(id),
      log_(std::move(log)),
      status_(std::make_shared<SessionStatus>(instrument.conditions())),
      interpreter_(instrument, *status_,
                   [weak = std::weak_ptr<SessionStatus>(status_)](const ScpiError& error) {
                       // The handler holds the status weakly, so an error arriving after the
                       // status is gone is ignored.
                       if (const auto alive = weak.lock()) {
                           alive->report(error);
                       }
                   }),
      readTimer_(network_)
{
    if (log_) {
        interpreter_.log = [this](std::string_view command, std::string_view outcome) {
            log_("link " + std::to_string(id_) + ": " + std::string(command) + " -> " + std::string(outcome));
        };
    }
    // Asked while a line runs on the board, so it reads the atomic count and not answers_, which
    // belongs to the network thread.
    interpreter_.outputWaiting = [this] { return answersWaiting_ > 0; };
}

// process() comes before the check of the bound, since the line it starts no longer counts as
// queued. If more than kMaxLineBytes still wait, done is held until a later process() or a clear()
// brings the queue down.
void Link::write(std::string_view data, bool end, std::function<void(DeviceError)> done)
{
    framer_.append(data.data(), data.size());
    takeLines();
    // END ends the message and so its last line, terminator or not.
    if (end && framer_.buffered() > 0) {
        framer_.append("\n", 1);
        takeLines();
    }
    process();
    heldWrite_ = std::move(done);
    releaseWrite();
}

void Link::takeLines()
{
    while (auto line = framer_.next()) {
        Item item;
        if (line->refusedBlock != 0) {
            // Queued in the dropped line's place, so that the error is reported after the lines
            // before it have run and before those after it. With no text it counts one byte.
            item.error = ScpiError(InvalidBlockData, "a block of " + std::to_string(line->refusedBlock) +
                                                         " bytes cannot fit a line of " +
                                                         std::to_string(kMaxLineBytes) + " bytes; the line was dropped");
        } else if (line->tooLong) {
            item.error = ScpiError(CommandError, "a line longer than " + std::to_string(kMaxLineBytes) +
                                                     " bytes was dropped");
        } else if (line->text.empty()) {
            // An empty line does nothing; queued, a write of newlines alone
            // would pile up entries.
            continue;
        } else {
            item.text = std::move(line->text);
        }
        queuedBytes_ += queuedSize(item);
        queue_.push_back(std::move(item));
    }
}

// heldWrite_ is emptied before the call, so done may start another write on this link without its
// callback being overwritten.
void Link::releaseWrite()
{
    if (heldWrite_ && queuedBytes_ <= kMaxLineBytes) {
        auto done = std::move(heldWrite_);
        heldWrite_ = nullptr;
        done(NoError);
    }
}

std::size_t Link::unreadBytes() const
{
    std::size_t bytes = 0;
    for (const auto& answer : answers_) {
        bytes += answer.size();
    }
    // Only the first answer can be partly read: with answers of 10 and 5 bytes and an offset of 4,
    // 11 are unread.
    return bytes - answerOffset_;
}

// Starts at most one line, as running_ stays set until lineDone() or clear(). Error entries need
// no run, so the loop passes over them. Too many unread answer bytes hold the queue back until a
// read makes room.
void Link::process()
{
    while (!running_ && !closed_ && !queue_.empty() && unreadBytes() < kMaxUnreadAnswerBytes) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= queuedSize(item);
        const std::uint64_t generation = generation_;
        if (item.error) {
            asio::post(board_, [self = shared_from_this(), error = *item.error] { self->status_->report(error); });
            continue;
        }
        running_ = true;
        runningDone_ = std::move(item.done);
        asio::post(board_, [self = shared_from_this(), generation, text = std::move(item.text)]() mutable {
            // A clear() between the post and this turn has dropped the line; begun now, it would
            // run after all.
            if (self->generation_ != generation) {
                return;
            }
            self->lineWaiting_ = false;
            self->interpreter_.begin(std::move(text));
            self->runStep(generation);
        });
    }
    releaseWrite();
}

void Link::runStep(std::uint64_t generation)
{
    if (closed_ || generation_ != generation) {
        return;
    }
    switch (interpreter_.step()) {
    case Interpreter::Progress::More:
        // Posted anew rather than looped, so that other work on the board gets its turn between
        // two commands.
        asio::post(board_, [self = shared_from_this(), generation] { self->runStep(generation); });
        break;
    case Interpreter::Progress::Waiting:
        lineWaiting_ = true;
        // A status read held back by the running line can be answered now that the line only
        // waits.
        asio::post(network_, [self = shared_from_this()] { self->answerStatusReads(); });
        break;
    case Interpreter::Progress::Finished: {
        std::string answer = interpreter_.takeAnswer();
        // Counted here, so that a status byte read next sees MAV before
        // the answer has reached the network thread.
        if (!answer.empty()) {
            ++answersWaiting_;
        }
        // Taken after the count above, so that the summary includes this line's own answer.
        const bool masterSummary = (status_->statusByte(answersWaiting_ > 0) & MasterSummary) != 0;
        asio::post(network_, [self = shared_from_this(), generation, answer = std::move(answer), masterSummary] {
            self->lineDone(generation, answer, masterSummary);
        });
        break;
    }
    }
}

void Link::lineDone(std::uint64_t generation, const std::string& answer, bool masterSummary)
{
    if (closed_ || generation != generation_) {
        // runStep() counted this answer, but it never reached answers_, so clear() could not
        // subtract it; it is taken off here.
        if (!answer.empty()) {
            --answersWaiting_;
        }
        return;
    }
    running_ = false;
    if (!answer.empty()) {
        answers_.push_back(answer);
    }
    // Only a rise from clear to set asks for service. The last state is kept even with requests
    // disabled, so enabling them while the summary is already set sends nothing until it falls and
    // rises again.
    if (masterSummary && !masterSummary_ && serviceRequests_ && requestService_) {
        requestService_();
    }
    masterSummary_ = masterSummary;
    if (runningDone_) {
        auto done = std::move(runningDone_);
        runningDone_ = nullptr;
        done(NoError);
    }
    serveRead();
    process();
    answerStatusReads();
}

void Link::read(const ReadParms& parms, ReadDone done)
{
    pendingRead_ = parms;
    readDone_ = std::move(done);
    // An io_timeout of 4294967295 ms, about 49.7 days, is cut to 24 hours.
    const auto wait = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(parms.ioTimeout), kLongestRead);
    readTimer_.expires_after(wait);
    readTimer_.async_wait([weak = weak_from_this()](std::error_code error) {
        const auto self = weak.lock();
        // Cancelling cannot recall a handler already queued, which then comes without an error;
        // with no read pending it does nothing.
        if (error || !self || !self->pendingRead_) {
            return;
        }
        self->pendingRead_.reset();
        auto finish = std::move(self->readDone_);
        finish(IoTimeout, 0, {});
    });
    // The timer is armed first because serveRead() cancels it when an answer is already there.
    serveRead();
}

// Gives one piece of the oldest answer. For "1.5,2.5" with "," as termination character and a
// large request size, the first read gets "1.5," with ReasonChar and the next "2.5" with
// ReasonEnd. A request size of 2 gets "1." with ReasonRequestCount.
void Link::serveRead()
{
    if (!pendingRead_ || answers_.empty()) {
        return;
    }
    const ReadParms parms = *pendingRead_;
    pendingRead_.reset();
    readTimer_.cancel();
    const std::string& answer = answers_.front();
    std::size_t size = std::min<std::size_t>(answer.size() - answerOffset_, parms.requestSize);
    std::uint32_t reason = 0;
    if ((parms.flags & FlagTermChar) != 0) {
        const auto at = answer.find(parms.termChar, answerOffset_);
        // A termination character beyond the request size does not count: at distance 3 with a
        // size of 3, the read stops short of it.
        if (at != std::string::npos && at - answerOffset_ < size) {
            size = at - answerOffset_ + 1;
            reason |= ReasonChar;
        }
    }
    // Copied out, since pop_front() below destroys the string that answer refers to.
    std::string data = answer.substr(answerOffset_, size);
    answerOffset_ += size;
    // The answer counts as waiting until its last byte is read, so MAV stays set between partial
    // reads. ReasonEnd may come together with ReasonChar.
    if (answerOffset_ == answer.size()) {
        reason |= ReasonEnd;
        answers_.pop_front();
        answerOffset_ = 0;
        --answersWaiting_;
    } else if (reason == 0) {
        reason = ReasonRequestCount;
    }
    auto done = std::move(readDone_);
    readDone_ = nullptr;
    done(NoError, reason, std::move(data));
    // Lines held back while answers piled up go on.
    process();
}

bool Link::settled() const
{
    // Without the waiting case, a client polling the status byte during *OPC? would get no reply
    // until the operation ended.
    return (!running_ || lineWaiting_) && (queue_.empty() || unreadBytes() >= kMaxUnreadAnswerBytes);
}

void Link::readStatusByte(std::function<void(std::uint8_t)> done)
{
    statusReads_.push_back(std::move(done));
    answerStatusReads();
}

void Link::answerStatusReads()
{
    if (closed_ || statusReads_.empty() || !settled()) {
        return;
    }
    // One status byte, taken on the board, answers the whole batch; the callbacks run back on the
    // network side.
    auto reads = std::move(statusReads_);
    statusReads_.clear();
    asio::post(board_, [self = shared_from_this(), reads = std::move(reads)] {
        const std::uint8_t statusByte = self->status_->statusByte(self->answersWaiting_ > 0);
        asio::post(self->network_, [statusByte, reads] {
            for (const auto& done : reads) {
                done(statusByte);
            }
        });
    });
}

void Link::trigger(std::function<void(DeviceError)> done)
{
    // Goes around the framer, so a partly received line there is left intact. done travels with
    // the entry and is told by lineDone(), or with Abort by clear().
    Item item;
    item.text = "*TRG";
    item.done = std::move(done);
    queuedBytes_ += queuedSize(item);
    queue_.push_back(std::move(item));
    process();
}

void Link::clear()
{
    // Raised first, so that steps already posted for the old line give up when their turn comes.
    ++generation_;
    framer_ = LineFramer(kMaxLineBytes);
    for (auto& item : queue_) {
        if (item.done) {
            item.done(Abort);
        }
    }
    queue_.clear();
    queuedBytes_ = 0;
    // Takes off only the answers that arrived here; one still on its way from the board is taken
    // off by lineDone().
    answersWaiting_ -= int(answers_.size());
    answers_.clear();
    answerOffset_ = 0;
    // The next line may start at once, as the old one's lineDone() is ignored by its generation.
    running_ = false;
    if (runningDone_) {
        auto done = std::move(runningDone_);
        runningDone_ = nullptr;
        done(Abort);
    }
    releaseWrite();
    answerStatusReads();
}

void Link::abort()
{
    if (!pendingRead_) {
        return;
    }
    pendingRead_.reset();
    readTimer_.cancel();
    auto done = std::move(readDone_);
    readDone_ = nullptr;
    done(Abort, 0, {});
}

void Link::sweepEnded(bool byReset)
{
    if (closed_) {
        return;
    }
    asio::post(board_, [self = shared_from_this(), byReset, generation = std::uint64_t(generation_)] {
        // Checked on the board, where another operation may have begun since the sweep ended; the
        // waiting line then goes on waiting.
        if (self->closed_ || self->instrument_.operationPending()) {
            return;
        }
        if (byReset) {
            self->status_->disarmOperationComplete();
        } else {
            self->status_->operationsCompleted();
        }
        // The status is updated before the line resumes, so its remaining commands see the result.
        // A line dropped by clear() is not resumed.
        if (self->generation_ == generation && self->interpreter_.waiting()) {
            self->lineWaiting_ = false;
            self->interpreter_.endWait();
            self->runStep(generation);
        }
    });
}

void Link::enableServiceRequest(bool on, std::function<void()> request)
{
    serviceRequests_ = on;
    requestService_ = std::move(request);
}

// Pending callbacks are dropped without being told. Work already posted still holds the link by
// shared pointer and finds closed_ set.
void Link::close()
{
    closed_ = true;
    readTimer_.cancel();
    pendingRead_.reset();
    readDone_ = nullptr;
    heldWrite_ = nullptr;
    runningDone_ = nullptr;
    queue_.clear();
    statusReads_.clear();
    requestService_ = nullptr;
}

}  // namespace scpi::vxi11
