"""The guide and the reference against what they describe: every link of the
README and of doc/ leads to a file (and a heading) that exists, the README's
test command is the one .ci/run runs, and every option that a command in the
pages gives a tool or the program is one that tool or the program takes."""

import os
import re
import subprocess
import unittest

from tool_fixtures import PROGRAM, SOURCE_DIR

from ruvo2wind import manpage

# Pages of the reference that are written beside this one: links to them are
# checked once they exist.
PENDING = set()


def pages():
    """The guide and the reference: README.md, doc/*.md and the READMEs of the
    bundled data, as paths relative to the source tree."""
    names = ["README.md", "examples/README.md", "data/large-prof/README.md"]
    names += sorted("doc/" + name for name in os.listdir(os.path.join(SOURCE_DIR, "doc"))
                    if name.endswith(".md"))
    return [name for name in names if os.path.isfile(os.path.join(SOURCE_DIR, name))]


def read(relative):
    with open(os.path.join(SOURCE_DIR, relative), encoding="utf-8") as handle:
        return handle.read()


def anchors(text):
    """The anchors of a page's headings, as GitHub makes them."""
    found = set()
    for heading in re.findall(r"^#+ (.+)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug)
    return found


def prose(text):
    """The text without its code blocks (indented by four blanks or fenced)."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return "\n".join(line for line in text.split("\n") if not line.startswith("    "))


def commands(text):
    """Every command of a page: the lines of its code blocks (continued with a
    trailing backslash) and its code spans."""
    found, pending = [], ""
    for line in text.split("\n"):
        if not line.startswith("    "):
            pending = ""
            continue
        pending += " " + line.strip()
        if pending.endswith("\\"):
            pending = pending[:-1]
            continue
        found += [part for part in re.split(r"\s*(?:&&|;|\|)\s*", pending) if part.strip()]
        pending = ""
    found += [" ".join(span.split()) for span in re.findall(r"`([^`]+)`", prose(text))]
    return found


def uses(text, command):
    """(words after each use of command, the command's line) in a page: the
    program's own options that follow the command's name, up to a comment,
    a redirection or the end of the command."""
    for line in commands(text):
        words = line.split()
        for i, word in enumerate(words):
            if word == command or word.endswith("/" + command):
                given = []
                for after in words[i + 1:]:
                    if after.startswith("#") or after[:1] in "<>" or after[:2] in ("2>", "1>"):
                        break
                    given.append(after)
                yield given, line


class Links(unittest.TestCase):
    def test_every_link_leads_to_a_file_and_heading_that_exist(self):
        for page in pages():
            folder = os.path.dirname(page)
            for target in re.findall(r"\]\(([^)\s]+)\)", prose(read(page))):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=page, link=target):
                    path, _, anchor = target.partition("#")
                    relative = os.path.normpath(os.path.join(folder, path)) if path else page
                    if relative in PENDING:
                        continue
                    self.assertTrue(os.path.exists(os.path.join(SOURCE_DIR, relative)),
                                    f"{page}: {target}: no such file")
                    if anchor and relative.endswith(".md"):
                        self.assertIn(anchor, anchors(read(relative)), f"{page}: {target}")


class TheTwoCommands(unittest.TestCase):
    def test_the_readme_test_command_is_the_one_ci_runs(self):
        quick = read("README.md").split("\n## Quick start\n", 1)[1].split("\n## ", 1)[0]
        blocks = [line.strip() for line in quick.split("\n") if line.startswith("    ")]
        self.assertEqual(blocks[0], "./examples/run.sh")
        self.assertTrue(os.access(os.path.join(SOURCE_DIR, "examples", "run.sh"), os.X_OK))
        self.assertIn("ctest", blocks[1])
        ci_lines = [line.strip() for line in read(".ci/run").split("\n")]
        self.assertIn(blocks[1], ci_lines)


class OptionsInThePages(unittest.TestCase):
    """Colleagues' renames of an option show up here as the pages that still
    give the old name."""

    @classmethod
    def setUpClass(cls):
        cls.texts = {page: read(page) for page in pages()}

    def test_the_tools_take_the_options_the_pages_give_them(self):
        scripts = re.findall(r'^ruvo2wind-([a-z0-9-]+) = "([^"]+)"', read("pyproject.toml"), re.M)
        self.assertTrue(scripts)
        for tool, entry in scripts:
            taken = set(manpage.tool_parser(entry)._option_string_actions)
            for page, text in self.texts.items():
                for name in (f"tools/{tool}", f"ruvo2wind-{tool}"):
                    for given, line in uses(text, name):
                        for option in (w.split("=")[0] for w in given if w.startswith("--")):
                            with self.subTest(page=page, tool=tool, option=option):
                                self.assertIn(option, taken, f"{page}: {line}")

    def test_the_program_takes_the_options_the_pages_give_it(self):
        if not PROGRAM:
            self.skipTest("RUVO2WIND_BIN not set")
        screen = subprocess.run([PROGRAM, "-h"], capture_output=True, text=True, timeout=60)
        taken = set(re.findall(r"^\s+(-[a-z0-9]+)\s", screen.stdout, re.M)) - {"-so"}
        self.assertIn("-owf", taken)
        for page, text in self.texts.items():
            for name in ("ruvo2wind", "build/ruvo2wind"):
                for given, line in uses(text, name):
                    for option in (w for w in given if re.fullmatch(r"-[a-z][a-z0-9]*", w)):
                        with self.subTest(page=page, option=option):
                            self.assertIn(option, taken, f"{page}: {line}")


if __name__ == "__main__":
    unittest.main()
