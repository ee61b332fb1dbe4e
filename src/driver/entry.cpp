// The entry sequence and the one place where a failure becomes its message
// and exit status.
#include <iostream>
#include <new>
#include <ostream>

#include "driver/driver.h"
#include "driver/driver_internal.h"
#include "text/text.h"

int run_program(std::span<const std::string> args, run_streams io) {
  program p;
  try {
    readcmd(args, p.set, io.out);
    // Option combinations that make reading the data set pointless.
    check_before_reading(p.set);
    init_all(p.set.sz, p.set.df, p.in, p.net, io.out);
    seder(p, io);
    io.out.flush();
    return 0;
  } catch (const run_stop& stop) {
    io.out.flush();
    io.err << stop.message;
    io.err.flush();
    return 0;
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
