"""ruvo2wind's Python side: the tools around the ruvo2wind program (make-db,
score, convert, draw, plot-log, calibrate; each module's main(argv) runs one)
and the modules they share: io (opening, errors, staged writes), records
(the program's record layouts), sources (readers of the database sources),
scores, calibration, svg, and locate (the program and the package's data)."""
