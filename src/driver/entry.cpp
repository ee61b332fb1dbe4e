// The entry sequence, the driver's dispatch to training or prediction
// (seder), and the one place where a failure becomes its message and exit
// status.
#include <cerrno>
#include <iostream>
#include <new>
#include <ostream>

#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "text/text.h"

namespace {

// The exit statuses of a run, decided here only.
enum exit_status : int {
  status_success = 0,   // the run went through, or the help screen was all of it
  status_failure = 1,   // a refusal of the program's own, an input error, no memory, output lost
  status_internal = 2,  // a broken invariant of the program itself
};

// The status of a run that ended early: 0 after the help screen, 1 for a
// failure the program detected itself.
int stop_status(stop_kind kind) {
  switch (kind) {
    case stop_kind::finished:
      return status_success;
    case stop_kind::refused:
      return status_failure;
  }
  return status_internal;
}

// Standard output (the help screen, the normalisation lines, the records)
// flushed; a write that failed on the way ends the run with the system's
// reason and status 1.
bool output_written(run_streams io) {
  io.out.flush();
  if (io.out) return true;
  const int err = errno;
  io.err << "ruvo2wind: standard output: " << write_failure_reason(err) << '\n';
  io.err.flush();
  return false;
}

}  // namespace

void seder(program& p, run_streams io) {
  if (!is_blank(p.set.df.prdfl))
    run_prediction(p, io);
  else
    run_training(p, io);
}

int run_program(std::span<const std::string> args, run_streams io) {
  program p;
  try {
    readcmd(args, p.set, io.out);
    // Option combinations that make reading the data set pointless: checked
    // once, here, before init_all reads it.
    check_before_reading(p.set);
    init_all(p.set.sz, p.set.df, p.in, p.net, p.filter, p.weights, io.out);
    seder(p, io);
    return output_written(io) ? status_success : status_failure;
  } catch (const run_stop& stop) {
    io.out.flush();
    io.err << stop.message;
    io.err.flush();
    // A refusal is a failure even when everything it wrote arrived.
    const bool written = output_written(io);
    return written ? stop_status(stop.kind) : status_failure;
  } catch (const input_error& e) {
    io.out.flush();
    io.err << "ruvo2wind: " << e.what() << '\n';
    io.err.flush();
    return status_failure;
  } catch (const std::bad_alloc&) {
    io.out.flush();
    io.err << "ruvo2wind: out of memory\n";
    io.err.flush();
    return status_failure;
  } catch (const std::exception& e) {
    io.out.flush();
    io.err << "ruvo2wind: internal error: " << e.what() << '\n';
    io.err.flush();
    return status_internal;
  }
}
