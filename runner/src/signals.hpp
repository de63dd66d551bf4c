#pragma once
// The process's own record of the console's Ctrl-C (SIGINT), SIGTERM and SIGHUP, from its first
// instant to its last: a signal that came before the run could watch for it, or after the run's
// runtime went down, is noted instead of killing the program, so that the run still ends with
// its reports and the program's end can tell that it was interrupted. The handler only notes
// the signal (counts, times, a byte on a wake-up pipe); everything else happens on ordinary
// threads.
#include <chrono>
#include <optional>

namespace velkor::runner {

/// Notes SIGINT, SIGTERM and SIGHUP from now on instead of dying of them: the program's main
/// calls it first. The first call sets the handler and the wake-up pipe up; later calls do
/// nothing. Safe before any thread starts.
void hold_interrupt_signals();

/// Gives the three signals their default action back (a command that is no run), and ends the
/// program by the first one when one was noted already.
void release_interrupt_signals();

/// A descriptor that becomes readable with one byte, the signal's number, per signal noted (a
/// duplicate the caller owns), or -1 when the signals are not held.
int interrupt_wake_descriptor();

struct InterruptRecord {
  int first_signal = 0;  ///< 0 before any signal
  int count = 0;
  std::optional<std::chrono::steady_clock::time_point> first_at;
  /// The signal that asked for an end at once: a second one, or a hang-up.
  std::optional<std::chrono::steady_clock::time_point> end_at_once_at;
};

/// What was noted so far.
InterruptRecord interrupt_record();

/// Settles the run's outcome: a signal noted from now on no longer makes the program's end an
/// interrupted one, since the run has told how it ended (a signal that comes after run_end was
/// decided changes nothing). Answers the first signal noted before, 0 when none was; once
/// settled, later calls answer 0.
int settle_outcome();

/// Whether a signal came before the run settled its outcome, or at all when it never settled
/// (a run that ended before it could): the program's end is then an interrupted one.
bool interrupted_before_outcome();

/// Whether the run settled its outcome before any signal came: a signal from then on is only
/// noted (it still shortens the wait for a stalled reader of standard output).
bool outcome_told_uninterrupted();

/// How long the program may take to end after an interrupt: its outputs are given up after
/// this, and after an end at once (a second signal, or a hang-up) the program ends by then
/// whatever it was doing.
inline constexpr std::chrono::seconds kEndAtOnceLimit{3};

/// What the program's end keeps, past its limit for standard output, to say why it gave that
/// up on standard error.
inline constexpr std::chrono::milliseconds kLastWords{300};

/// When the program's end stops waiting for the reader of standard output: never before an
/// interrupt (a slow reader is waited for); kEndAtOnceLimit after the later of the first
/// interrupt and `waiting_since`; and, after an end at once, early enough that its last words
/// still come before that end's own deadline.
std::optional<std::chrono::steady_clock::time_point> output_wait_limit(
    std::chrono::steady_clock::time_point waiting_since);

}  // namespace velkor::runner
