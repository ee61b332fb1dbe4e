// Pieces of the driver shared by the training run and the prediction run.
#pragma once

#include <string>

#include "driver/driver.h"

// "ruvo." + ntotp (6 digits) + "_" + itsd (11 digits) + "." + the option
// record, each "/" of the option record written as "_".
std::string generated_name(const all_sizes& sz, const data_files& df, const randseed& rs);

// The shared start of every weights pass: netinit with the main shape, then
// readwei from weifl when it is given (the run's sizes take the file's).
void shared_start(program& p);

// The "(200A15)" record: "INS/OUTS: ", the input type names, "/", the output
// type names, each right-aligned in 15 characters.
std::string types_record(const data_files& df);

// The weights file weifl as the run holds it (p.weights): read from the
// disk only when the run does not hold it already.
text_file& held_weights(program& p);
// readwei of the main network from weifl (held_weights), which the run then
// no longer holds; the run's sizes take the file's (adopt_main_shape).
void read_main_weights(program& p);

// The switch from the main network to the filter, the same in training and
// prediction: the main network's outputs are kept as the filter network's
// inputs (savinp) and the weights file in use, weifl, becomes the main file's
// name followed by ".filter".
void switch_to_filter(program& p);
// readwei of the filter network from weifl; the run's nvo and nfilt take
// the filter's (its outputs and its hidden size).
void read_filter_weights(program& p);
// The same from the filter's weights file held in `f`.
void read_filter_weights(program& p, text_file& f);

// The per-residue outputs of a weights pass: the filter network's when the
// run applies it (ifilt 1), else the main network's.
db_output& final_outputs(program& p);
const db_output& final_outputs(const program& p);

// The training run (with the filter training when ifilt is 1).
void run_training(program& p, run_streams io);

// The prediction run: banner, one or several weights passes (averaging),
// filter, output records.
void run_prediction(program& p, run_streams io);
