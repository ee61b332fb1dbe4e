"""draw: SVG pictures of ruvo2wind prediction records.

Writes into the output folder:
  <id>.svg          per chain: the class probabilities along the sequence, with
                    strips of the true and the predicted states above them, and
                    with --regression NAME=FILE the values of those -po 0
                    records (same chains and residues) in a panel below
  reliability.svg   the reliability diagram: observed frequency of a right class
                    against the predicted class's probability, in 10 bins
  confusion.svg     the confusion matrix as a heat map (shade: share of the row)
and, with --report, an HTML page that links the learning curve, the scores,
these pictures and every chain's picture.

The records are read one chain at a time: a chain's picture is made when its
records end; the reliability diagram, the confusion matrix and the page come
from the scores of every chain, summed as they pass. Every output is staged
and takes its name when the last record has been read and checked.

Regression records alone (--mode 0 or 1, --aw for an averaged run) give per
chain <id>.svg, the values of every output column along the sequence (with
-po 1 the targets as a dashed line, with --aw a band of one deviation either
side; rsa with the buried/exposed threshold 0.25), and the report page lists
the chains with their mean values.
"""

import contextlib
import functools
import html
import math
import operator
import os
import urllib.parse

from ruvo2wind import calibration
from ruvo2wind import io as rio
from ruvo2wind import records
from ruvo2wind import score
from ruvo2wind import scores
from ruvo2wind import texts
from ruvo2wind.svg import attr, document, format_tick, nice_ticks, side_by_side, text

PROG = "draw"
PALETTE = {"H": "#d62728", "E": "#e8a400", "C": "#7f7f7f"}  # helix, strand, coil
OTHER_COLOURS = ["#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf", "#bcbd22"]


def colours(names):
    spare = iter(OTHER_COLOURS * (1 + len(names) // len(OTHER_COLOURS)))
    return [PALETTE.get(name) or next(spare) for name in names]


# --- One chain --------------------------------------------------------------------------


# text() of the labels that come back chain after chain (legend, ticks, axes)
label = functools.lru_cache(maxsize=4096, typed=True)(text)


@functools.lru_cache(maxsize=1024, typed=True)
def ticks(low, high, count):
    """nice_ticks, as a tuple: the same axes come back chain after chain."""
    return tuple(nice_ticks(low, high, count))


def strip(out, y, label_text, states, names, palette, axis):
    """A row of coloured boxes, one per run of equal states (1-based classes);
    axis: the Scale of the picture."""
    out.append(f'<g class="strip {label_text}">')
    out.append(label(axis.x(1) - 8, y + 11, f"{label_text}", 12, "end"))
    heads = [f'<rect class="state" data-state="{attr(name)}" data-first="' for name in names]
    tails = [f'" height="14" fill="{colour}"/>' for colour in palette]
    middle, box = f'" y="{y}" width="', axis.box
    for state, first, last in scores.segments(states):
        x, width = box(first + 1, last + 1)
        out.append(f'{heads[state - 1]}{first + 1}" data-last="{last + 1}" x="{x}{middle}'
                   f'{width}{tails[state - 1]}')
    out.append("</g>")


class Scale:
    """Texts of the x axis of a chain picture, for one step (pixels per
    residue), made as positions are first asked for (grow) and kept: chains
    of up to 125 residues share the step 8, of 667 and more the step 1.5,
    and those between one step per length."""

    def __init__(self, left, step):
        self.left, self.step = left, step
        self.points = []  # per position 1, 2, ...: f"{x:.1f}," of its x
        self.edges = []  # per position: f"{x - step / 2:.2f}", the left edge of its box
        self.widths = {}  # residues -> f"{residues * step:.2f}", the width of their box

    def x(self, position):
        """The x of a position's middle."""
        return self.left + (position - 0.5) * self.step

    def grow(self, n):
        """Make the texts of positions up to n."""
        made, step = len(self.points), self.step
        if made < n:
            middles = [self.x(position) for position in range(made + 1, n + 1)]
            self.points += map("%.1f,".__mod__, middles)
            self.edges += [f"{x - step / 2:.2f}" for x in middles]

    def box(self, first, last):
        """The x (of its left edge) and the width of the box of the positions
        first..last (grown), as texts."""
        width = self.widths.get(last - first + 1)
        if width is None:
            width = self.widths[last - first + 1] = f"{(last - first + 1) * self.step:.2f}"
        return self.edges[first - 1], width


# (left, step) -> its Scale. The steps are 8 (up to 125 residues), 1000 / n
# (n residues, 126 to 666) and 1.5: every one is kept (about 25 MB when every
# length comes).
_SCALES = {}
_SCALES_KEPT = 600


def scale(left, step, n):
    """The Scale of left and step, grown to n positions."""
    made = _SCALES.get((left, step))
    if made is None:
        made = Scale(left, step)
        if len(_SCALES) < _SCALES_KEPT:
            _SCALES[left, step] = made
    made.grow(n)
    return made


_Y_TEXTS = {}  # (bottom, top value, height) -> texts.Cache of a probability's "y "


def y_texts(bottom, peak, height):
    """A texts.Cache of the texts f"{y:.1f} " of probabilities drawn from 0
    at bottom to peak at bottom - height (a few of these remembered)."""
    key = bottom, peak, height
    made = _Y_TEXTS.get(key)
    if made is None:
        made = texts.Cache(lambda value: f"{bottom - value / peak * height:.1f} ")
        if len(_Y_TEXTS) < 16:
            _Y_TEXTS[key] = made
    return made


def chain_picture(chain, names, extra=(), targets=True):
    """SVG of one chain: title, legend, true and predicted strips, probabilities;
    extra: [(name, values)] of regression records drawn in panels below;
    without targets no true strip and no share predicted right."""
    residues = chain.residues
    n = len(residues)
    step = min(8.0, max(1.5, 1000.0 / n))  # pixels per residue
    left, top, plot_height = 70, 96, 220
    width = int(left + n * step + 40)
    width = max(width, 560)
    bottom = top + plot_height
    palette = colours(names)
    observed = [r.true_class for r in residues]
    predicted = [r.predicted_class for r in residues]
    columns = list(zip(*[r.outputs for r in residues]))  # per class its probabilities
    right_count = sum(map(operator.eq, observed, predicted))
    peak = max(1.0, max(map(max, columns)))  # the largest probability (none is NaN)
    yticks = ticks(0.0, peak, 5)
    xticks = [t for t in ticks(1, n, 8) if 1 <= t <= n]

    def x_of(position):
        return left + (position - 0.5) * step

    def y_of(value):
        return bottom - value / yticks[-1] * plot_height

    title = f"{chain.id}: {n} residues" + (f", {100.0 * right_count / n:.1f} % predicted "
                                            "right" if targets else "")
    out = [text(12, 22, title, 15, font_weight="bold")]
    x = left
    for name, colour in zip(names, palette):
        out.append(f'<rect x="{x}" y="34" width="14" height="10" fill="{colour}"/>')
        out.append(label(x + 18, 43, name, 12))
        x += 18 + 9 * len(name) + 18
    axis = scale(left, step, n)
    if targets:
        strip(out, 54, "true", observed, names, palette, axis)
    strip(out, 72, "predicted", predicted, names, palette, axis)
    out.append(f'<rect x="{left}" y="{top}" width="{n * step:.2f}" height="{plot_height}" '
               'fill="none" stroke="#444"/>')
    for tick in yticks:
        out.append(f'<line x1="{left}" y1="{y_of(tick):.1f}" x2="{left + n * step:.2f}" '
                   f'y2="{y_of(tick):.1f}" stroke="#e4e4e4"/>')
        out.append(label(left - 6, y_of(tick) + 4, format_tick(tick), 11, "end"))
    for tick in xticks:
        out.append(f'<line x1="{x_of(tick):.1f}" y1="{bottom}" x2="{x_of(tick):.1f}" '
                   f'y2="{bottom + 5}" stroke="#444"/>')
        out.append(label(x_of(tick), bottom + 18, format_tick(tick), 11, "middle"))
    out.append(label(left + n * step / 2, bottom + 36, "residue", 13, "middle"))
    out.append(label(18, top + plot_height / 2, "probability", 13, "middle",
                     transform=f"rotate(-90 18 {top + plot_height / 2:.1f})"))
    xs = axis.points[:n]  # the same for every class
    ys = y_texts(bottom, yticks[-1], plot_height)
    pairs = [None] * (2 * n)  # x, y of every residue: "x,y " ...
    pairs[::2] = xs
    for name, colour, column in zip(names, palette, columns):
        pairs[1::2] = ys.column(column)
        points = "".join(pairs)[:-1]
        out.append(f'<polyline class="probability" data-class="{attr(name)}" points="{points}" '
                   f'fill="none" stroke="{colour}" stroke-width="1.3"/>')
    bottom += 48
    for name, values in extra:
        bottom = value_panel(out, bottom + 8, left, step, x_of, name, values,
                             OTHER_COLOURS[0], ticks=xticks)
    return document(width, bottom, out, title=f"{chain.id}: predicted states")


def value_panel(out, top, left, step, x_of, name, values, colour, targets=None, spread=None,
                ticks=()):
    """A panel of one value along the chain (an area under a line), from 0 to
    at least 1; targets as a dashed line, spread as a band of one deviation
    either side; rsa with its buried/exposed threshold. Returns the panel's
    bottom, below its residue ticks."""
    n, height = len(values), 120
    bottom = top + height
    peak = max([1.0] + list(values) + [v + d for v, d in zip(values, spread or [])]
               + list(targets or []))
    yticks = nice_ticks(0.0, peak, 4)
    low = min([0.0] + list(values) + [v - d for v, d in zip(values, spread or [])]
              + list(targets or []))
    if low < 0:
        yticks = nice_ticks(low, peak, 4)

    def y_of(value):
        return bottom - (value - yticks[0]) / (yticks[-1] - yticks[0]) * height

    out.append(f'<g class="values" data-name="{attr(name)}">')
    out.append(f'<rect x="{left}" y="{top}" width="{n * step:.2f}" height="{height}" '
               'fill="none" stroke="#444"/>')
    for tick in yticks:
        out.append(f'<line x1="{left}" y1="{y_of(tick):.1f}" x2="{left + n * step:.2f}" '
                   f'y2="{y_of(tick):.1f}" stroke="#e4e4e4"/>')
        out.append(text(left - 6, y_of(tick) + 4, format_tick(tick), 11, "end"))
    for tick in ticks:
        out.append(f'<line x1="{x_of(tick):.1f}" y1="{bottom}" x2="{x_of(tick):.1f}" '
                   f'y2="{bottom + 5}" stroke="#444"/>')
        out.append(text(x_of(tick), bottom + 18, format_tick(tick), 11, "middle"))
    middle = top + height / 2
    out.append(text(18, middle, name, 13, "middle", transform=f"rotate(-90 18 {middle:.1f})"))
    line = [f"{x_of(k + 1):.1f},{y_of(v):.1f}" for k, v in enumerate(values)]
    if spread:
        upper = [f"{x_of(k + 1):.1f},{y_of(v + d):.1f}" for k, (v, d) in
                 enumerate(zip(values, spread))]
        lower = [f"{x_of(k + 1):.1f},{y_of(v - d):.1f}" for k, (v, d) in
                 enumerate(zip(values, spread))]
        out.append(f'<polygon class="spread" points="{" ".join(upper + lower[::-1])}" '
                   f'fill="{colour}" fill-opacity="0.2" stroke="none"/>')
    else:
        base = f"{x_of(n):.1f},{y_of(max(0.0, yticks[0])):.1f} " \
            f"{x_of(1):.1f},{y_of(max(0.0, yticks[0])):.1f}"
        out.append(f'<polygon class="area" points="{" ".join(line)} {base}" fill="{colour}" '
                   'fill-opacity="0.25" stroke="none"/>')
    out.append(f'<polyline class="value" points="{" ".join(line)}" fill="none" '
               f'stroke="{colour}" stroke-width="1.3"/>')
    if targets:
        points = " ".join(f"{x_of(k + 1):.1f},{y_of(v):.1f}" for k, v in enumerate(targets))
        out.append(f'<polyline class="target" points="{points}" fill="none" stroke="#222" '
                   'stroke-width="1" stroke-dasharray="4,3"/>')
    if name == "rsa":
        y = y_of(records.BURIED_BELOW)
        out.append(f'<line class="threshold" x1="{left}" y1="{y:.1f}" x2="{left + n * step:.2f}" '
                   f'y2="{y:.1f}" stroke="#555" stroke-dasharray="5,4"/>')
        out.append(text(left + n * step + 4, y + 4, "B/E", 10, fill="#555"))
    out.append("</g>")
    return bottom + (24 if ticks else 6)


def value_picture(chain, names, mode):
    """SVG of one chain of regression records: a panel per output column."""
    n = len(chain.residues)
    step = min(8.0, max(1.5, 1000.0 / n))
    left = 70
    width = max(int(left + n * step + 40), 560)
    xticks = [t for t in nice_ticks(1, n, 8) if 1 <= t <= n]

    def x_of(position):
        return left + (position - 0.5) * step

    means = ", ".join(f"mean {name} {sum(r.outputs[k] for r in chain.residues) / n:.3f}"
                      for k, name in enumerate(names))
    out = [text(12, 22, f"{chain.id}: {n} residues, {means}", 15, font_weight="bold")]
    bottom = 36
    for k, name in enumerate(names):
        values = [r.outputs[k] for r in chain.residues]
        second = [r.second[k] for r in chain.residues] if chain.residues[0].second else None
        bottom = value_panel(out, bottom + 8, left, step, x_of, name, values,
                             OTHER_COLOURS[k % len(OTHER_COLOURS)],
                             targets=second if mode == 1 else None,
                             spread=second if mode == 0 else None, ticks=xticks)
    out.append(text(left + n * step / 2, bottom + 12, "residue", 13, "middle"))
    return document(width, bottom + 24, out, title=f"{chain.id}: predicted values")


# --- Reliability diagram ---------------------------------------------------------------


def reliability_picture(report):
    size, left, top = 420, 70, 56
    bottom, right = top + size, left + size

    def x_of(p):
        return left + p * size

    def y_of(p):
        return bottom - p * size

    ece = report["calibration_error"]["value"]
    out = [text(left + size / 2, 22, f"Reliability: {report['residues']} residues", 15,
                "middle", font_weight="bold"),
           text(left + size / 2, 40, f"expected calibration error {ece:.4f}", 13, "middle"),
           f'<rect x="{left}" y="{top}" width="{size}" height="{size}" fill="none" '
           'stroke="#444"/>']
    for tick in [i / 10 for i in range(11)]:
        out.append(f'<line x1="{left}" y1="{y_of(tick):.1f}" x2="{right}" y2="{y_of(tick):.1f}" '
                   'stroke="#eee"/>')
        out.append(text(left - 6, y_of(tick) + 4, format_tick(tick), 11, "end"))
        out.append(text(x_of(tick), bottom + 18, format_tick(tick), 11, "middle"))
    out.append(f'<line class="diagonal" x1="{x_of(0)}" y1="{y_of(0)}" x2="{x_of(1)}" '
               f'y2="{y_of(1)}" stroke="#555" stroke-dasharray="5,4"/>')
    for row in report["reliability"]:
        if not row["residues"]:
            continue
        observed = row["observed"]
        out.append(f'<rect class="bin" data-low="{row["low"]:.1f}" data-residues='
                   f'"{row["residues"]}" data-observed="{observed:.4f}" '
                   f'x="{x_of(row["low"]) + 2:.1f}" y="{y_of(observed):.1f}" '
                   f'width="{size / 10 - 4:.1f}" height="{observed * size:.1f}" '
                   'fill="#1f77b4" fill-opacity="0.75"/>')
        out.append(f'<circle class="mean" cx="{x_of(row["mean_probability"]):.1f}" '
                   f'cy="{y_of(observed):.1f}" r="3.5" fill="#d62728"/>')
        out.append(text(x_of(row["low"]) + size / 20, bottom - 6, row["residues"], 10, "middle",
                        fill="white"))
    out.append(text(left + size / 2, bottom + 38, "probability of the predicted class", 13,
                    "middle"))
    middle = top + size / 2
    out.append(text(22, middle, "observed frequency of the right class", 13, "middle",
                    transform=f"rotate(-90 22 {middle:.1f})"))
    out.append(text(left, bottom + 58, "bars: observed frequency; dots: mean probability of the "
                    "bin; numbers: residues", 11, fill="#444"))
    return document(right + 30, bottom + 70, out, title="Reliability diagram")


# --- Confusion matrix --------------------------------------------------------------------


def confusion_picture(report):
    names, matrix = report["classes"], report["confusion"]
    n = len(names)
    cell, left, top = 80, 120, 70
    out = [text(left + n * cell / 2, 26, f"Confusion matrix: Q{n} "
                f"{report['accuracy']['residues']['value']:.2f} %", 15, "middle",
                font_weight="bold"),
           text(left + n * cell / 2, 52, "predicted class", 13, "middle")]
    for t, row in enumerate(matrix):
        total = sum(row)
        out.append(text(left - 10, top + t * cell + cell / 2 + 4, names[t], 13, "end"))
        for p, count in enumerate(row):
            share = count / total if total else 0.0
            dark = share > 0.5
            x, y = left + p * cell, top + t * cell
            out.append(f'<rect class="cell" data-true="{attr(names[t])}" '
                       f'data-predicted="{attr(names[p])}" '
                       f'data-count="{count}" x="{x}" y="{y}" width="{cell}" height="{cell}" '
                       f'fill="rgb({255 - round(224 * share)},{255 - round(136 * share)},'
                       f'{255 - round(75 * share)})" stroke="#fff"/>')
            fill = "white" if dark else "black"
            out.append(text(x + cell / 2, y + cell / 2, count, 14, "middle", fill=fill))
            out.append(text(x + cell / 2, y + cell / 2 + 16, f"{100 * share:.1f} %", 11,
                            "middle", fill=fill))
    for p, name in enumerate(names):
        out.append(text(left + p * cell + cell / 2, top - 6, name, 13, "middle"))
    middle = top + n * cell / 2
    out.append(text(40, middle, "true class", 13, "middle",
                    transform=f"rotate(-90 40 {middle:.1f})"))
    out.append(text(left, top + n * cell + 22, "shade: share of the true class's residues", 11,
                    fill="#444"))
    return document(left + n * cell + 30, top + n * cell + 36, out, title="Confusion matrix")


# --- Report page --------------------------------------------------------------------------


def page_link(path):
    """The link maker of the page at path: a relative URL of a file, every
    character that is not plain in a path (such as # and % of an id)
    percent-encoded, then escaped for the attribute."""
    folder = os.path.dirname(os.path.abspath(path))

    def link(target):
        relative = os.path.relpath(os.path.abspath(target), folder)
        return html.escape(urllib.parse.quote(relative.replace(os.sep, "/")), quote=True)

    return link


def page_head(style):
    """The first lines of a report page, with the extra style rules."""
    return ["<!DOCTYPE html>", '<html><head><meta charset="utf-8">',
            "<title>ruvo2wind prediction report</title>",
            "<style>body{font-family:sans-serif;margin:2em}img{max-width:100%}"
            f"{style}td{{padding:0 1em}}</style></head><body>"]


def report_page(path, report, pictures, picture_of, curve, score_text):
    """The lines (each with its line end) of the HTML page linking every
    picture, paths relative to the page's folder: pictures, the paths of the
    reliability diagram and the confusion matrix; picture_of(id), the path of
    a chain's picture."""
    link = page_link(path)

    q = report["accuracy"]["residues"]["value"]
    parts = [*page_head("pre{background:#f6f6f6;padding:1em}"),
             f"<h1>Prediction report: {report['chains']} chains, {report['residues']} "
             f"residues, Q{len(report['classes'])} {q:.2f} %</h1>"]
    parts += [f"<p>{html.escape(line)}</p>" for line in score.calibration_page_lines(report)]
    if curve:
        parts += ["<h2>Learning curve</h2>", f'<p><img src="{link(curve)}" alt="learning '
                  'curve"></p>']
    parts.append("<h2>Scores</h2>")
    if score_text is not None:
        parts.append(f"<pre>{html.escape(score_text)}</pre>")
    parts += [f'<p><img src="{link(pictures["reliability"])}" alt="reliability diagram"> '
              f'<img src="{link(pictures["confusion"])}" alt="confusion matrix"></p>',
              "<h2>Chains</h2>", "<table><tr><th>chain</th><th>residues</th>"
              "<th>right (%)</th><th>SOV</th></tr>"]
    yield from (part + "\n" for part in parts)
    for chain in report["per_chain"]:
        sov = "NA" if math.isnan(chain["sov"]) else f"{chain['sov']:.1f}"
        yield (f'<tr><td><a href="{link(picture_of(chain["id"]))}">'
               f'{html.escape(chain["id"])}</a></td><td>{chain["residues"]}</td>'
               f'<td>{chain["accuracy"]:.1f}</td><td>{sov}</td></tr>\n')
    yield PAGE_END


PAGE_END = "</table>\n</body></html>\n"  # the end of every report page


def predictions_head(chains, residues, names):
    """The first lines of the page of -po 2 records whose targets are
    placeholders (nothing is compared with the targets): the chains follow
    as prediction_row, then PAGE_END."""
    parts = [*page_head(""),
             f"<h1>Predictions: {chains} chains, {residues} residues</h1>",
             "<p>The structure of these chains is not known: the page shows what was "
             "predicted, nothing is scored.</p>",
             "<h2>Chains</h2>", "<table><tr><th>chain</th><th>residues</th>"
             + "".join(f"<th>{html.escape(n)} (%)</th>" for n in names) + "</tr>"]
    return "".join(part + "\n" for part in parts)


def prediction_row(link, chain, names, picture):
    """A chain's line of the predictions page: its predicted states' shares."""
    n = len(chain.residues)
    shares = [100.0 * sum(r.predicted_class == k for r in chain.residues) / n
              for k in range(1, len(names) + 1)]
    return (f'<tr><td><a href="{link(picture)}">'
            f'{html.escape(chain.id)}</a></td><td>{n}</td>'
            + "".join(f"<td>{share:.1f}</td>" for share in shares) + "</tr>\n")


def values_head(path, chains, residues, names, mode, curve, score_text):
    """The first lines of the page of regression records: the chains follow
    as value_row, with their mean values, then PAGE_END."""
    link = page_link(path)

    parts = [*page_head("pre{background:#f6f6f6;padding:1em}"),
             f"<h1>Prediction report: {chains} chains, {residues} residues, -po {mode} "
             f"values ({html.escape(' '.join(names))})</h1>"]
    if curve:
        parts += ["<h2>Learning curve</h2>", f'<p><img src="{link(curve)}" alt="learning '
                  'curve"></p>']
    if score_text is not None:
        parts += ["<h2>Scores</h2>", f"<pre>{html.escape(score_text)}</pre>"]
    heads = "".join(f"<th>mean {html.escape(name)}</th>" for name in names)
    if "rsa" in names:
        heads += f"<th>buried (rsa &lt; {records.BURIED_BELOW}, %)</th>"
    parts += ["<h2>Chains</h2>", f"<table><tr><th>chain</th><th>residues</th>{heads}</tr>"]
    return "".join(part + "\n" for part in parts)


def value_row(link, chain, names, picture):
    """A chain's line of the page of regression records."""
    n = len(chain.residues)
    cells = "".join(f"<td>{sum(r.outputs[k] for r in chain.residues) / n:.3f}</td>"
                    for k in range(len(names)))
    if "rsa" in names:
        k = names.index("rsa")
        buried = sum(records.exposure(r.outputs[k]) == "B" for r in chain.residues)
        cells += f"<td>{100.0 * buried / n:.1f}</td>"
    return (f'<tr><td><a href="{link(picture)}">'
            f'{html.escape(chain.id)}</a></td><td>{n}</td>{cells}</tr>\n')


def picture_path(chain, out, taken=()):
    """The path of a chain's picture; an id that cannot name a picture of its
    own (one of taken, the other pictures' names) raises ToolError."""
    if chain.id in taken or chain.id.startswith(".") or os.sep in chain.id:
        raise rio.ToolError(chain.path, chain.residues[0].line,
                            f"id {chain.id} cannot name a picture of its own")
    return os.path.join(out, chain.id + ".svg")


class ChainPage:
    """The lines of a page's chains, made one chain at a time before the
    page's head (which counts them) is known: kept in an unnamed temporary
    file beside the page, then written after the head."""

    def __init__(self, outputs, path):
        self.path, self.link = path, page_link(path) if path else None
        self.page = outputs.stream(path) if path else None
        self.rows = outputs.scratch(path) if path else None
        self.chains = self.residues = 0

    def add(self, row_of, chain, *args):
        self.chains += 1
        self.residues += len(chain.residues)
        if self.rows is not None:
            self.rows.write(row_of(self.link, chain, *args).encode())

    def write(self, head):
        if self.rows is None:
            return
        page = self.page
        page.write(head.encode())
        self.rows.seek(0)
        while block := self.rows.read(1 << 20):
            page.write(block)
        page.write(PAGE_END.encode())
        self.rows.close()


def draw_values(args, score_text):
    """Regression records alone: a picture per chain as its records end, and
    the page."""
    for option in ("calibration", "regression", "classes"):
        if getattr(args, option):
            raise rio.ToolError(None, None, f"--{option} goes with -po 2 records (--mode 2)")
    with records.open_predictions(args.records, args.mode, args.aw,
                                  **records.record_checks(args)) as stream, \
            rio.output_set(prefix=".draw.") as outputs:
        head, chains = records.first_chain(stream)
        names = records.value_names(args.names, stream)
        page = ChainPage(outputs, args.report)
        for chain in chains:
            picture = picture_path(chain, args.out)
            outputs.write(picture, value_picture(chain, names, args.mode))
            page.add(value_row, chain, names, picture)
        if args.report:
            page.write(values_head(args.report, page.chains, page.residues, names,
                                            args.mode, args.curve, score_text))
    print(f"{PROG}: {page.chains} pictures in {args.out}")
    return 0


def draw_classes(args, score_text):
    """-po 2 records: a picture per chain as its records end; the reliability
    diagram, the confusion matrix and the page from the scores of every
    chain, at the end."""
    checks = records.record_checks(args)
    targets = not args.no_targets
    with contextlib.ExitStack() as held:
        stream = held.enter_context(records.open_predictions(args.records, 2, **checks))
        head, chains = records.first_chain(stream)
        names, fitted = calibration.class_setup(stream, args.classes, args.calibration)
        beside = records.regression_streams(args.regression, [], checks["numbered"])
        for item in beside:
            held.callback(item.close)
        outputs = held.enter_context(rio.output_set(prefix=".draw."))
        pictures = {"reliability": os.path.join(args.out, "reliability.svg"),
                    "confusion": os.path.join(args.out, "confusion.svg")} if targets else {}
        raw, tally = scores.ClassAccumulator(names), scores.ClassAccumulator(names)
        page = ChainPage(outputs, None if targets else args.report)
        page_file = outputs.stream(args.report) if targets and args.report else None
        path = head.path
        for chain in chains:
            picture = picture_path(chain, args.out, pictures)
            extra = [(item.name, item.along(chain.path, chain)) for item in beside]
            shown = calibration.apply_chain(fitted, chain) if fitted else chain
            outputs.write(picture, chain_picture(shown, names, extra, targets))
            if targets:
                raw.add(chain)
                if fitted:
                    tally.add(shown)
            page.add(prediction_row, shown, names, picture)
            path = chain.path
        for item in beside:
            item.end(path)
        if not targets:
            page.write(predictions_head(page.chains, page.residues, names))
            count = page.chains
        else:
            report = raw_report = raw.report(0, 0)
            reliability = reliability_picture(raw_report)
            if fitted:
                report = calibration.attach(tally.report(0, 0), raw_report, fitted)
                reliability = side_by_side([("before calibration", reliability),
                                            ("calibrated", reliability_picture(report))])
            outputs.write(pictures["reliability"], reliability)
            outputs.write(pictures["confusion"], confusion_picture(report))
            if page_file is not None:
                picture_of = lambda ident: os.path.join(args.out, ident + ".svg")  # noqa: E731
                for line in report_page(args.report, report, pictures, picture_of, args.curve,
                                        score_text):
                    page_file.write(line.encode())
            count = report["chains"] + 2
    print(f"{PROG}: {count} pictures in {args.out}")
    return 0


def _main(argv):
    parser = rio.Parser(
        prog=PROG, description="SVG pictures of ruvo2wind -po 2 prediction records: one per "
        "chain, the reliability diagram and the confusion matrix; of regression records "
        "(-po 0, 1): one per chain.")
    records.add_record_options(
        parser, "draw the values of -po 0 records of one output (same chains and "
        "residues) in a panel NAME under each chain's states; repeatable")
    parser.add_argument("-o", "--out", required=True, metavar="DIR", help="output folder")
    parser.add_argument("--classes", metavar="NAMES",
                        help="names of the output columns, separated by blanks or commas "
                        "(default 'H E C' for three columns)")
    parser.add_argument("--report", metavar="HTML", help="also write an HTML page linking the "
                        "pictures")
    parser.add_argument("--no-targets", action="store_true",
                        help="the records' targets are placeholders of chains of unknown "
                        "structure: no true states, no reliability diagram, no confusion "
                        "matrix, a page of the predictions")
    parser.add_argument("--curve", metavar="SVG", help="learning curve to link from the page")
    parser.add_argument("--scores", metavar="TEXT", help="score report to show on the page")
    parser.add_argument("--calibration", metavar="FILE", help="draw the probabilities "
                        "calibrated with FILE (tools/calibrate); reliability.svg shows them "
                        "before and after")
    args = parser.parse_args(argv)
    if (args.curve or args.scores) and not args.report:
        parser.error("--curve and --scores go on the page: give --report")
    if args.aw and args.mode != 0:
        parser.error("--aw: only -po 0 records carry deviations (--mode 0)")
    if args.names and args.mode == 2:
        parser.error("--names: names the columns of -po 0 or 1 records; -po 2 classes take "
                     "--classes")
    if args.curve:
        rio.check_input_file(args.curve, "learning curve")
        rio.note_input(args.curve)  # linked from the page: never written over
    score_text = rio.read_text(args.scores, "score report") if args.scores else None
    if args.mode != 2:
        return draw_values(args, score_text)
    return draw_classes(args, score_text)


def main(argv=None):
    """Run the tool on argv (default: the command line); return the exit status."""
    return rio.run(PROG, _main, argv)
