// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>

// What `zelvo listen --report-to-parent` does besides listening: the tray app's listening process
// (app/detection/LISTENER.md).
namespace zelvo::cli::listenerchild {

// Exit status of a child whose memory allowance ran out (an allocation failed).
inline constexpr int kOutOfMemoryStatus = 3;

// Dies with the parent (PR_SET_PDEATHSIG), and caps the memory it may take on top of what it holds
// now (RLIMIT_DATA: its heap and private mappings; the model files it maps read-only do not count);
// 0: no cap. An allocation that fails past the cap ends the process with kOutOfMemoryStatus.
void prepare(std::size_t memoryLimitMegabytes);

// Whether the parent has closed our standard input (asked us to stop, or died). Waits up to
// `timeoutMs` for it.
bool parentGone(int timeoutMs);

// The documented fault simulation: ZELVO_LISTENER_FAULT=abort (abort once listening), =grow (take
// memory without end, until the cap stops it), =exit (end at once with status 1, without a word) or
// =hang (stop reading the input, as a child stuck in a library). Nothing when unset. Called once
// the child listens.
void simulateFault();

}  // namespace zelvo::cli::listenerchild
