// The platform's half of SignalWatcher: the stop signals' handlers and the
// counting semaphore they post, which the watching thread waits on. One set
// per process; SignalWatcher calls these in the order listed.
#pragma once

namespace zarvo::signal_source {

// Creates the semaphore. Throws std::runtime_error when it cannot.
void open();

// Takes the stop signals: each one posts the semaphore once. The former
// handlers are kept for restore().
void install();

// Blocks until the semaphore has been posted, and takes one post.
void wait();

// Posts the semaphore once, as a handler does.
void post();

// Gives the signals back to their former handlers; from here on a signal
// posts nothing. Safe to call while a handler is running.
void restore();

// Destroys the semaphore, once nobody waits on it.
void close();

}  // namespace zarvo::signal_source
