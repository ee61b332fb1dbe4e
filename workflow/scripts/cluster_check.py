"""Checks the workflows make before anything runs, when they are run through
Slurm (the profile workflow/profiles/slurm, another profile of Slurm, or
Slurm named on the command line): the Snakemake version and its Slurm
support, and the user name that support reads. And the Slurm options of the
workflows' cluster jobs, which differ between Snakemake 7 and 8+."""

import os
import pwd
import re

SERVED = "Snakemake 7.19 to 7.x (its own `slurm: true`) and 8 or later (with "
SERVED += "snakemake-executor-plugin-slurm)"

# The profile's settings file for each Snakemake: 8 and later read
# config.v8+.yaml where there is one, the older config.yaml.
SETTINGS = ("config.yaml", "config.v8+.yaml")
SLURM_SETTING = re.compile(r"^(slurm:\s*true|executor:\s*['\"]?slurm['\"]?)\s*(#.*)?$",
                           re.MULTILINE)


def start_folder(environ):
    """The folder snakemake was started in: Snakemake reads a relative
    --profile there, before it moves into --directory (where the Snakefile
    runs). The shell's PWD where it names that folder, else this one."""
    given = environ.get("PWD", "")
    return given if given and os.path.isdir(given) else os.getcwd()


def profile_folders(profile, environ):
    """The folders Snakemake looks in for a profile given by path or name:
    the path (relative to the start folder), then the user's and the site's
    Snakemake configuration folders."""
    if os.path.isabs(profile):
        return [profile]
    home = environ.get("HOME") or os.path.expanduser("~")
    user = environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
    sites = (environ.get("XDG_CONFIG_DIRS") or "/etc/xdg").split(os.pathsep)
    return [os.path.join(start_folder(environ), profile), os.path.join(user, "snakemake", profile)] \
        + [os.path.join(site, "snakemake", profile) for site in sites if site]


def profile_uses_slurm(argv, environ):
    """True when the command line or SNAKEMAKE_PROFILE names a profile whose
    settings hold `slurm: true` or `executor: slurm`, or the command line
    gives --slurm or the Slurm executor."""
    if "--slurm" in argv:
        return True
    for number, word in enumerate(argv):
        if word in ("-e", "--executor") and argv[number + 1:number + 2] == ["slurm"]:
            return True
        if word == "--executor=slurm":
            return True
    profiles = [environ.get("SNAKEMAKE_PROFILE", "")]
    for number, word in enumerate(argv):
        if word == "--profile" and number + 1 < len(argv):
            profiles.append(argv[number + 1])
        elif word.startswith("--profile="):
            profiles.append(word.split("=", 1)[1])
    for profile in filter(None, profiles):
        for folder in profile_folders(profile, environ):
            if not os.path.isdir(folder):
                continue
            for name in SETTINGS:
                try:
                    with open(os.path.join(folder, name), encoding="utf-8") as handle:
                        if SLURM_SETTING.search(handle.read()):
                            return True
                except OSError:
                    continue
            break  # the first folder found is the profile Snakemake reads
    return False


def major_minor(version):
    return tuple(int(n) for n in re.findall(r"\d+", version)[:2])


def version_fault(version, plugin_found=True):
    """The one line that stops a Slurm run with a Snakemake the profile does
    not serve (or 8+ without its Slurm executor plugin), or None."""
    numbers = major_minor(version)
    if numbers >= (8,) and plugin_found:
        return None
    if (7, 19) <= numbers < (8,):
        return None
    if numbers >= (8,):
        return (f"this is Snakemake {version}, whose Slurm support is the executor plugin "
                "snakemake-executor-plugin-slurm, not installed here: pip install "
                "snakemake-executor-plugin-slurm in the environment of this snakemake")
    return (f"workflow/profiles/slurm serves {SERVED}; this is Snakemake {version}: install "
            "Snakemake 7.19 or later (Debian 12's snakemake package, or pip install snakemake "
            "with snakemake-executor-plugin-slurm) under the same path on the submitting host "
            "and the compute nodes")


def plugin_installed():
    try:
        import snakemake_executor_plugin_slurm  # noqa: F401
    except ImportError:
        return False
    return True


def check(version, argv, environ):
    """Stop (SystemExit with one line) where the Slurm profile cannot work;
    give USER a value where the environment lacks it (Snakemake's Slurm
    support reads it)."""
    if not profile_uses_slurm(argv, environ):
        return
    fault = version_fault(version, major_minor(version) < (8,) or plugin_installed())
    if fault:
        raise SystemExit(fault)
    if not environ.get("USER"):
        environ["USER"] = pwd.getpwuid(os.getuid()).pw_name


def slurm_extra(version, name):
    """The sbatch options of a cluster job named `name`: its Slurm log kept
    across a requeue (appended, not replaced), and with Snakemake 7 its job
    name (Snakemake 8's plugin names every job by the run and refuses
    another name; it gives the rule and wildcards as the job's comment)."""
    options = "--open-mode=append"
    if major_minor(version) < (8,):
        options = f"--job-name={name} " + options
    return options

