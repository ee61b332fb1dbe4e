"""Shared module of the ruvo2wind tools: the record layouts the program writes
and the one way the tools write a file.

Every tool imports this module; it is installed beside them (share/ruvo2wind),
so that a record layout is written down once on the tools' side.
"""

import os
import tempfile


def write_text(path, text, prefix=".ruvo2wind."):
    """Write a whole file under a temporary name in its folder, then move it
    into place, so that an interrupted run never leaves a partial file under
    the real name. Missing folders are made."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=prefix)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def write_joined(path, sources, prefix=".ruvo2wind."):
    """Write the files `sources` one after the other into `path`, streamed,
    with the same guarantee as write_text: the whole file appears under its
    name, or nothing does. Returns the number of bytes written."""
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=prefix)
    written = 0
    try:
        with os.fdopen(handle, "wb") as out:
            for source in sources:
                with open(source, "rb") as part:
                    while True:
                        block = part.read(1 << 20)
                        if not block:
                            break
                        out.write(block)
                        written += len(block)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return written
