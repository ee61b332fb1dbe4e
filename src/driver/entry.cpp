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
    init_all(p.set.sz, p.set.df, p.in, p.net, p.filter, io.out);
    seder(p, io);
    return output_written(io) ? 0 : 1;
  } catch (const run_stop& stop) {
    io.out.flush();
    io.err << stop.message;
    io.err.flush();
    return output_written(io) ? 0 : 1;
  } catch (const input_error& e) {
    io.out.flush();
    io.err << "ruvo2wind: " << e.what() << '\n';
    io.err.flush();
    return 1;
  } catch (const std::bad_alloc&) {
    io.out.flush();
    io.err << "ruvo2wind: out of memory\n";
    io.err.flush();
    return 1;
  } catch (const std::exception& e) {
    io.out.flush();
    io.err << "ruvo2wind: internal error: " << e.what() << '\n';
    io.err.flush();
    return 2;
  }
}
