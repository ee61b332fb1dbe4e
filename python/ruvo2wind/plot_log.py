"""plot-log: draw the learning curve of a ruvo2wind training log as SVG.

A training log ("<weights file>.fort.15") holds a header, one epoch record per
improving epoch (epoch in 10 columns, then the training-set, overfit-set and
test-fold scores in 11 columns each), the summary record "MAIN: " (epochs run,
best epoch, the three scores of the best weights) and, when the filter was
trained, the record "Filter:" followed by the filter's epoch records and its
summary "Filter: ". plot-log draws one panel per network with the three
scores of every epoch record, marks the best epoch, and labels axes and legend.

The scores are mean absolute errors (lower is better) unless the log's option
record holds the option -po 2 or more, when they are fractions of residues
whose largest output matches the largest target (higher is better). A score
written as asterisks (too large for its field) or NaN (a diverged run) is left
out of its curve, and the panel says how many were. The
option record is read as options with their values, so a "-po" inside a file
name does not count; --mode gives the mode when the record cannot tell it.
"""

import os
from dataclasses import dataclass

from ruvo2wind import io as rio
from ruvo2wind import records
from ruvo2wind.svg import attr, document, escape, format_tick, nice_ticks

SERIES = [  # (key, legend label, colour) of the three scores of an epoch record
    ("train", "training set", "#1f77b4"),
    ("overfit", "overfit set (early stopping)", "#d62728"),
    ("test", "test fold", "#2ca02c"),
]
NETWORK_NAMES = {"main": "Main network", "filter": "Filter network"}
WIDTH = 900  # picture width, pixels
PANEL_HEIGHT = 360  # height of one network's panel, pixels
MARGIN = {"left": 80, "right": 30, "top": 64, "bottom": 60}  # plot area inset of a panel


def read_log(path, mode=None):
    """The networks of a training log to draw (the main network first, then
    the filter when one of its epochs has ended) and the output mode (the
    log's, or mode when given)."""
    log = records.read_training_log(path, mode)
    networks = log.networks
    if not networks[0].epochs:
        raise rio.ToolError(path, None, "no epoch records (is it a training log?)")
    if not networks[-1].epochs:
        networks = networks[:-1]  # a filter whose first epoch has not ended yet
    return networks, log.mode


@dataclass
class Frame:
    """The plot area of one panel and its axes' value ranges."""

    left: float
    right: float
    top: float
    bottom: float
    xticks: list
    yticks: list

    def x(self, epoch):
        low, high = self.xticks[0], self.xticks[-1]
        return self.left + (epoch - low) / (high - low) * (self.right - self.left)

    def y(self, value):
        low, high = self.yticks[0], self.yticks[-1]
        return self.bottom - (value - low) / (high - low) * (self.bottom - self.top)


def shown_series(epochs):
    """The series to draw: all three, less a test fold that is empty (all 0)."""
    return [s for s in SERIES if not (s[0] == "test" and all(
        e.test in (0.0, None) for e in epochs))]


def panel_frame(network, show, top):
    epochs = network.epochs
    values = [getattr(e, key) for e in epochs for key, _, _ in show
              if getattr(e, key) is not None] or [0.0, 1.0]
    low, high = min(values), max(values)
    pad = max((high - low) * 0.08, 0.005)
    last = max(e.epoch for e in epochs)
    if network.summary is not None:
        last = max(last, network.summary.epochs)
    return Frame(MARGIN["left"], WIDTH - MARGIN["right"], top + MARGIN["top"],
                 top + PANEL_HEIGHT - MARGIN["bottom"], nice_ticks(0, max(last, 1), 8),
                 nice_ticks(low - pad, high + pad))


def draw_title(out, network, top, log_name):
    shown = log_name if len(log_name) <= 60 else log_name[:28] + "..." + log_name[-29:]
    title = f"{NETWORK_NAMES[network.name]}: learning curve of {shown}"
    if network.summary is not None:
        title += f" ({network.summary.epochs} epochs run)"
    else:
        title += " (run not finished)"
    out.append(f'<text x="{WIDTH / 2:.1f}" y="{top + 24}" text-anchor="middle" '
               f'font-size="16" font-weight="bold">{escape(title)}</text>')


def draw_axes(out, frame, mode):
    left, right, plot_top, plot_bottom = frame.left, frame.right, frame.top, frame.bottom
    out.append(f'<rect x="{left}" y="{plot_top}" width="{right - left}" '
               f'height="{plot_bottom - plot_top}" fill="none" stroke="#444"/>')
    for tick in frame.yticks:
        y = frame.y(tick)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{right}" y2="{y:.1f}" stroke="#e4e4e4"/>')
        out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end" '
                   f'font-size="11">{format_tick(tick)}</text>')
    for tick in frame.xticks:
        x = frame.x(tick)
        out.append(f'<line x1="{x:.1f}" y1="{plot_bottom}" x2="{x:.1f}" y2="{plot_bottom + 5}" '
                   f'stroke="#444"/>')
        out.append(f'<text x="{x:.1f}" y="{plot_bottom + 18}" text-anchor="middle" '
                   f'font-size="11">{format_tick(tick)}</text>')
    out.append(f'<text x="{(left + right) / 2:.1f}" y="{plot_bottom + 40}" text-anchor="middle" '
               f'font-size="13">epoch</text>')
    better = "higher is better" if mode >= 2 else "lower is better"
    ylabel = "fraction correct" if mode >= 2 else "mean absolute error"
    ymid = (plot_top + plot_bottom) / 2
    out.append(f'<text x="{left - 58}" y="{ymid:.1f}" text-anchor="middle" font-size="13" '
               f'transform="rotate(-90 {left - 58} {ymid:.1f})">'
               f'{escape(ylabel)} ({better})</text>')


def draw_best(out, frame, best):
    """The dashed line at the best epoch and its label."""
    xbest = frame.x(best)
    out.append(f'<line class="best" x1="{xbest:.1f}" y1="{frame.top}" x2="{xbest:.1f}" '
               f'y2="{frame.bottom}" stroke="#555" stroke-dasharray="5,4"/>')
    label_anchor = "end" if xbest > (frame.left + frame.right) / 2 else "start"
    label_x = xbest - 5 if label_anchor == "end" else xbest + 5
    out.append(f'<text x="{label_x:.1f}" y="{frame.top + 14}" text-anchor="{label_anchor}" '
               f'font-size="12" fill="#333">best epoch {best}</text>')


def draw_curves(out, frame, epochs, show, best):
    """A line and a point per epoch record of each series; a ring at the best."""
    for key, _, colour in show:
        points = [(frame.x(e.epoch), frame.y(getattr(e, key)), e) for e in epochs
                  if getattr(e, key) is not None]
        if len(points) > 1:
            path = " ".join(f"{x:.1f},{y:.1f}" for x, y, _ in points)
            out.append(f'<polyline class="curve {key}" points="{path}" fill="none" '
                       f'stroke="{colour}" stroke-width="1.5"/>')
        for x, y, e in points:
            out.append(f'<circle class="point {key}" data-epoch="{e.epoch}" '
                       f'data-score="{getattr(e, key)}" cx="{x:.1f}" cy="{y:.1f}" r="2.6" '
                       f'fill="{colour}"/>')
        marked = [p for p in points if p[2].epoch == best]
        if marked:
            x, y, _ = marked[0]
            out.append(f'<circle class="best-mark {key}" cx="{x:.1f}" cy="{y:.1f}" r="6" '
                       f'fill="none" stroke="{colour}" stroke-width="2"/>')


def draw_legend(out, frame, summary, show, top, epochs):
    """One row between the title and the plot area, clear of the curves."""
    legend_y = top + 48
    x = frame.left
    for key, label, colour in show:
        text = label
        if summary is not None and getattr(summary, key) is not None:
            text += f": {getattr(summary, key):.4f}"
        out.append(f'<line x1="{x}" y1="{legend_y - 4}" x2="{x + 22}" y2="{legend_y - 4}" '
                   f'stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{x + 28}" y="{legend_y}" font-size="12">{escape(text)}</text>')
        x += 28 + int(6.8 * len(text)) + 26
    if summary is not None:
        out.append(f'<text x="{frame.right}" y="{legend_y}" text-anchor="end" font-size="11" '
                   'fill="#666">scores of the best weights</text>')
    notes = []
    if len(show) < len(SERIES):
        notes.append("test fold empty: not drawn")
    missing = sum(getattr(e, key) is None for e in epochs for key, _, _ in show)
    if missing:
        notes.append(f"{missing} scores not drawn (asterisks of an overflow, or not a number)")
    if notes:
        out.append(f'<text class="note" x="{frame.left + 8}" y="{frame.bottom - 8}" '
                   f'font-size="11" fill="#666">{escape("; ".join(notes))}</text>')


def draw_panel(out, network, mode, top, log_name):
    """SVG elements of one network's learning curve, placed at height top."""
    show = shown_series(network.epochs)
    frame = panel_frame(network, show, top)
    # Best epoch: the summary's, or the last improving epoch of a run in progress.
    best = network.summary.best_epoch if network.summary else network.epochs[-1].epoch
    out.append(f'<g class="panel" data-network="{attr(NETWORK_NAMES[network.name])}">')
    draw_title(out, network, top, log_name)
    draw_axes(out, frame, mode)
    draw_best(out, frame, best)
    draw_curves(out, frame, network.epochs, show, best)
    draw_legend(out, frame, network.summary, show, top, network.epochs)
    out.append("</g>")


def render(networks, mode, log_name):
    out = []
    for index, network in enumerate(networks):
        draw_panel(out, network, mode, PANEL_HEIGHT * index, log_name)
    return document(WIDTH, PANEL_HEIGHT * len(networks), out)


def _main(argv):
    parser = rio.Parser(
        prog="plot-log", description="Draw the learning curve of a ruvo2wind training log "
        "(<weights file>.fort.15) as an SVG picture.")
    parser.add_argument("log", help="training log (- for standard input)")
    parser.add_argument("-o", "--output", metavar="SVG",
                        help="picture to write (default: the log's name followed by .svg)")
    parser.add_argument("--mode", type=int, metavar="PO",
                        help="output mode -po of the run (default: the log's option record)")
    args = parser.parse_args(argv)
    if args.log == rio.STDIN and not args.output:
        parser.error("a log read from standard input needs -o")
    output = args.output or args.log + ".svg"
    networks, mode = read_log(args.log, args.mode)
    rio.write_text(output, render(networks, mode, os.path.basename(args.log)),
                   prefix=".plot-log.")
    print(f"plot-log: wrote {output}")
    return 0


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run("plot-log", _main, argv)
