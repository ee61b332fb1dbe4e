// The help screen as it must appear with every setting at its default, and
// a helper that swaps one of its lines, shared by the unit and program tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

inline std::string default_help_screen() {
  return " Options:\n"
         "    Switch       Description                                   Default\n"
         "       -l        db_list_file                                  ruvo.in\n"
         "       -d        data_dir                                             \n"
         "       -wf       weight input file                                    \n"
         "      -owf        weights output file                                 \n"
         "      -pr1        predict single file (give id)                       \n"
         "      -prl        file of ids to predict                              \n"
         "       -m        max_num_epochs                                   1000\n"
         "       -np       number_db_files_to_use                       whole_db\n"
         "       -r        random_seed                                  time_dep\n"
         "       -cv       test_fold_index                                    10\n"
         "       -f        fraction_of_test_fold_of_db              0.100000D+00\n"
         "       -wi       input_window                                       21\n"
         "       -wo       output_window                                       1\n"
         "       -h1       num_hid_layer1_nodes                               21\n"
         "       -h2       num_hid_layer2_nodes                               21\n"
         "       -mi       max_num_bad_iterations                            100\n"
         "       -a        activation_parameter                     0.200000D+00\n"
         "       -u        learning_rate                            0.100000D-02\n"
         "       -p        momentum                                 0.400000D+00\n"
         "       -hf       num_filter_hidden_layer_nodes                      11\n"
         "       -nf       run_network_filter               \n"
         "       -mi       max_num_bad_iterations                            100\n"
         "       -gf       guiding_factor                                   2.d0\n"
         "       -ng       dont_use_distance_guiding        \n"
         "       -gi       num_global_inputs                                   0\n"
         "       -go       num_global_outputs                                  0\n"
         "       -so       average_over_output_(nvo)        \n"
         "       -po       print output 0-reg,1-compr,2-prob                   0\n"
         "       -df       Use_degeneracy_files             \n"
         "       -sv       Generate_server(only_overfitset) \n"
         "       -aw       average over weights in file     \n"
         "       -dw       diff nn struc for diff wei files \n"
         "       -gm       glob.norm.? 0-no,1-maxmin,2-zscor                   0\n"
         "       -h        print_this_help                  \n"
         "\n"
         " Train NN prediction. In ruvo.in first line is database directory,\n"
         " second line contains input types (files in ids dirs bellow) third line\n"
         " contains output types. Rest of lines are ids for\n"
         " subdirs in database directory (ids dirs). \n"
         " Global input/output files should be stored in ruvo.gin/ruvo.gut in ids dirs\n"
         " -np controls how many files out of db_list_file\n"
         " to use. Filter is useful for probability output. Use global\n"
         " inputs/outputs only in addition to sequence based values. For\n"
         " only global inputs use ruvo2inst. Degeneracy files should be\n"
         " stored in id-dirs under file name ruvo.dgn\n";
}

// The screen with the line `old_line` (without its line end) replaced.
inline std::string with_line(std::string screen, std::string_view old_line,
                             std::string_view new_line) {
  const std::string target = std::string(old_line) + "\n";
  const std::size_t at = screen.find(target);
  if (at == std::string::npos || screen.find(target, at + 1) != std::string::npos) {
    throw std::logic_error("help line not found once: " + target);
  }
  screen.replace(at, target.size(), std::string(new_line) + "\n");
  return screen;
}
