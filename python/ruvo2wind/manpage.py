"""manpage: the manual page of each tool, in roff, made from the argparse
parser the tool itself builds, so that a tool's --help and its manual page
say the same. The build runs it for every console script of the package:

    python3 -m ruvo2wind.manpage --out build/man --version 2.2 \\
        ruvo2wind-score=ruvo2wind.score:main ruvo2wind-draw=ruvo2wind.draw:main ...

writes build/man/ruvo2wind-score.1 and the others. The parser is taken at the
moment the tool's main calls its parse_args (nothing runs past it), so the
tools need nothing written for their pages: a new option is in the next
build's page.

Page: NAME (the command and the description's first sentence), SYNOPSIS (the
usage line), DESCRIPTION (the whole description), one OPTIONS section per
argument group (each option, its value's name and its help with the
defaults filled in, as --help shows them), EXIT STATUS (the statuses run()
in io.py gives every tool), SEE ALSO (the program and the other commands).
"""

import argparse
import importlib
import os
import re
import signal
import sys

from ruvo2wind import io as rio
from ruvo2wind.io import ToolError

PROG = "manpage"
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# What run() in io.py makes of each way a tool ends.
EXIT_STATUS = (
    ("0", "Success (and --help)."),
    ("1", "A failure: one line on standard error, <tool>: <file>, line <n>: <what>, and "
     "nothing written. Usage mistakes and faults of the tool itself (\"internal error\") "
     "are one line too."),
    ("129, 130, 143", "Stopped by SIGHUP, SIGINT or SIGTERM, after removing the tool's "
     "staging files and any folder it made."),
    ("141", "The reader of standard output went away (as in ... | head)."),
)


class _Taken(BaseException):
    """Carries the parser out of the tool's main (a BaseException, so that
    run() lets it pass)."""

    def __init__(self, parser):
        super().__init__()
        self.parser = parser


def tool_parser(entry):
    """The argparse parser of the console script entry "module:function",
    taken where the function parses its arguments."""
    module_name, _, function_name = entry.partition(":")
    try:
        main = getattr(importlib.import_module(module_name), function_name or "main")
    except (ImportError, AttributeError) as err:
        raise ToolError(None, None, f"entry point {entry}: {err}") from None

    def take(parser, *_args, **_kwargs):
        raise _Taken(parser)

    saved = argparse.ArgumentParser.parse_args, argparse.ArgumentParser.parse_known_args
    handlers = {signum: signal.getsignal(signum) for signum in STOP_SIGNALS}
    argparse.ArgumentParser.parse_args = argparse.ArgumentParser.parse_known_args = take
    try:
        main(["--help"])
    except _Taken as taken:
        return taken.parser
    finally:
        argparse.ArgumentParser.parse_args, argparse.ArgumentParser.parse_known_args = saved
        for signum, handler in handlers.items():  # the tool's run() installed its own
            signal.signal(signum, handler)
    raise ToolError(None, None, f"entry point {entry}: returned without parsing its arguments")


# --- roff -------------------------------------------------------------------------------


def escape(text):
    """Text as roff reads it back: backslashes, minus signs, characters
    outside ASCII, and a leading control character made literal."""
    out = []
    for char in text:
        if char == "\\":
            out.append("\\e")
        elif char == "-":
            out.append("\\-")
        elif ord(char) > 126 or (ord(char) < 32 and char != "\n"):
            out.append(f"\\[u{ord(char):04X}]")
        else:
            out.append(char)
    return "".join(out)


def _line(text):
    """One line of running text: blanks collapsed, no control character at
    its start."""
    text = escape(" ".join(text.split()))
    return "\\&" + text if text[:1] in (".", "'") else text


def _bold(text):
    return f"\\fB{escape(text)}\\fR"


def _italic(text):
    return f"\\fI{escape(text)}\\fR"


def _first_sentence(text):
    text = " ".join((text or "").split())
    match = re.match(r"(.+?[.:])(\s|$)", text)
    return (match.group(1) if match else text).rstrip(".:")


def _invocation(formatter, action):
    """The option strings and the value's name, as --help shows them."""
    if not action.option_strings:
        return _italic(formatter._format_action_invocation(action))
    if action.nargs == 0:
        return ", ".join(_bold(name) for name in action.option_strings)
    value = formatter._format_args(action, action.dest.upper())
    each = ", ".join(f"{name} {value}" for name in action.option_strings)
    if formatter._format_action_invocation(action) == each:  # -o FILE, --out FILE
        return ", ".join(f"{_bold(name)} {_italic(value)}" for name in action.option_strings)
    return f"{', '.join(_bold(name) for name in action.option_strings)} {_italic(value)}"


def render(parser, command, version, see_also=()):
    """The manual page of parser as the command named command."""
    parser.prog = command
    formatter = parser._get_formatter()
    usage = parser.format_usage()
    usage = " ".join(usage.split())
    usage = usage[len("usage:"):].strip() if usage.startswith("usage:") else usage
    if usage.startswith(command):
        usage = usage[len(command):].strip()
    page = [f'.\\" Made by ruvo2wind.manpage from the options of {command}; do not edit.',
            f'.TH {escape(command.upper())} 1 "" "ruvo2wind {escape(version)}" "User Commands"',
            ".nh", ".ad l",
            ".SH NAME", f"{escape(command)} \\- {_line(_first_sentence(parser.description))}",
            ".SH SYNOPSIS", f".B {escape(command)}", _line(usage)]
    if parser.description:
        page += [".SH DESCRIPTION", _line(parser.description)]
    for group in parser._action_groups:
        actions = [a for a in group._group_actions if a.help is not argparse.SUPPRESS]
        if not actions:
            continue
        page.append(".SH " + escape((group.title or "options").upper()))
        if group.description:
            page += [_line(group.description)]
        for action in actions:
            page += [".TP", _invocation(formatter, action)]
            helped = formatter._expand_help(action) if action.help else ""
            page.append(_line(helped) if helped.strip() else "\\&")
    if parser.epilog:
        page += [".PP", _line(parser.epilog)]
    page.append(".SH EXIT STATUS")
    for status, meaning in EXIT_STATUS:
        page += [".TP", _bold(status), _line(meaning)]
    others = sorted(name for name in see_also if name != command)
    page += [".SH SEE ALSO",
             ",\n".join(f".BR {escape(name)} (1)" for name in ["ruvo2wind", *others]),
             ".PP", _line("In the source tree: doc/tools.md (every tool), doc/formats.md (the "
                          "files).")]
    return "\n".join(page) + "\n"


# --- command line -----------------------------------------------------------------------


def _main(argv):
    parser = rio.Parser(prog=PROG, description="Write the manual page of each console script "
                        "from the argparse parser it builds.")
    parser.add_argument("scripts", nargs="+", metavar="NAME=MODULE:FUNCTION",
                        help="a console script as pyproject.toml names it")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="folder of the pages NAME.1 (made when missing)")
    parser.add_argument("--version", required=True, help="the version the pages name")
    args = parser.parse_args(argv)
    scripts = []
    for script in args.scripts:
        name, _, entry = script.partition("=")
        if not name or ":" not in entry:
            raise ToolError(None, None, f"'{script}' is not NAME=MODULE:FUNCTION")
        scripts.append((name.strip(), entry.strip()))
    names = [name for name, _ in scripts]
    pages = [(os.path.join(args.out, name + ".1"),
              render(tool_parser(entry), name, args.version, names)) for name, entry in scripts]
    os.makedirs(args.out, exist_ok=True)
    rio.write_files(pages)
    return 0


def main(argv=None):
    """Run the generator on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)


if __name__ == "__main__":
    sys.exit(main())
