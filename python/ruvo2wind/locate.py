"""Where the tools find the ruvo2wind program and the package's data files.

    program()         path of the ruvo2wind program: $RUVO2WIND_BIN, else
                      ruvo2wind on PATH, else build/ruvo2wind of the clone the
                      package sits in; ToolError saying how to get it when
                      none is there
    data_file(name)   path of a file of the package's data/ folder (the
                      physico-chemical scale phys_scale.tsv)
    models_folder()   the folder of the shipped networks, models/ of the
                      package: one folder per network, named as the network,
                      holding its network.json (see models/README.md)
"""

import os
import shutil

from ruvo2wind.io import ToolError

PACKAGE = os.path.dirname(os.path.abspath(__file__))
CLONE_PROGRAM = os.path.join(PACKAGE, os.pardir, os.pardir, "build", "ruvo2wind")


def _runnable(path):
    return os.path.isfile(path) and os.access(path, os.X_OK)


def program():
    """The ruvo2wind program to run (see the module text)."""
    given = os.environ.get("RUVO2WIND_BIN")
    if given:
        if not _runnable(given):
            raise ToolError(None, None, f"RUVO2WIND_BIN={given}: not an executable file")
        return given
    found = shutil.which("ruvo2wind")
    if found:
        return found
    if _runnable(CLONE_PROGRAM):
        return os.path.normpath(CLONE_PROGRAM)
    raise ToolError(None, None, "the ruvo2wind program is neither on PATH nor in build/ of this "
                    "clone: build it with cmake -S . -B build && cmake --build build (or install "
                    "it with cmake --install build), or set RUVO2WIND_BIN to its path")


def data_file(name):
    """The path of the package's data file `name` (it must be there)."""
    path = os.path.join(PACKAGE, "data", name)
    if not os.path.isfile(path):
        raise ToolError(path, None, "missing from the ruvo2wind package; install the package again")
    return path


def models_folder():
    """The folder of the networks shipped with the package (it may hold none)."""
    return os.path.join(PACKAGE, "models")
