"""Checks the workflows make before anything runs, when they are run through
the Slurm profile: the Snakemake version the profile serves, and the user
name Snakemake's Slurm support reads."""

import os
import pwd
import re

SERVED = "Snakemake 7.19 to 7.x"


def profile_uses_slurm(argv, environ):
    """True when the command line or SNAKEMAKE_PROFILE names a profile whose
    settings hold `slurm: true`, or the command line gives --slurm or an
    executor."""
    if "--slurm" in argv or "-e" in argv or any(word.startswith("--executor") for word in argv):
        return True
    profiles = [environ.get("SNAKEMAKE_PROFILE", "")]
    for number, word in enumerate(argv):
        if word == "--profile" and number + 1 < len(argv):
            profiles.append(argv[number + 1])
        elif word.startswith("--profile="):
            profiles.append(word.split("=", 1)[1])
    for profile in filter(None, profiles):
        try:
            with open(os.path.join(profile, "config.yaml"), encoding="utf-8") as handle:
                if re.search(r"^slurm:\s*true\b", handle.read(), re.MULTILINE):
                    return True
        except OSError:
            continue
    return False


def version_fault(version):
    """The one line that stops a Slurm run with a Snakemake the profile does
    not serve, or None."""
    numbers = tuple(int(n) for n in re.findall(r"\d+", version)[:2])
    if (7, 19) <= numbers < (8,):
        return None
    return (f"workflow/profiles/slurm serves {SERVED} (its `slurm: true`); this is Snakemake "
            f"{version}: run it with Snakemake 7 (Debian 12's snakemake package, or pip install "
            "'snakemake>=7.19,<8'), installed under the same path on the submitting host and the "
            "compute nodes, or write a profile for Snakemake 8's Slurm executor plugin")


def check(version, argv, environ):
    """Stop (SystemExit with one line) where the Slurm profile cannot work;
    give USER a value where the environment lacks it (Snakemake's Slurm
    support reads it)."""
    if not profile_uses_slurm(argv, environ):
        return
    fault = version_fault(version)
    if fault:
        raise SystemExit(fault)
    if not environ.get("USER"):
        environ["USER"] = pwd.getpwuid(os.getuid()).pw_name
