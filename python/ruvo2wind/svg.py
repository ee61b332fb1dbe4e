"""Shared pieces of the ruvo2wind tools' SVG pictures: the document, axis
ticks and text. Part of the ruvo2wind package."""

import math
import re
from xml.sax import saxutils

FONT = "DejaVu Sans, Arial, sans-serif"
# Characters XML 1.0 does not allow even escaped: control characters but tab,
# line feed and carriage return, lone surrogates, U+FFFE and U+FFFF.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def escape(value):
    """Text for element content: &, < and > escaped, characters XML cannot
    hold replaced by U+FFFD."""
    return saxutils.escape(_NOT_XML.sub("\ufffd", str(value)))


def attr(value):
    """Text for an attribute value in double quotes: escape() and the quote."""
    return escape(value).replace('"', "&quot;")


def quoteattr(value):
    """An attribute value with its double quotes."""
    return f'"{attr(value)}"'


def nice_ticks(low, high, count=6):
    """Round tick positions covering [low, high]."""
    if high <= low:
        high = low + 1.0
    raw = (high - low) / count
    power = 10.0 ** math.floor(math.log10(raw))
    step = next(f * power for f in (1, 2, 2.5, 5, 10) if f * power >= raw)
    first = math.floor(low / step) * step
    ticks = []
    value = first
    while value <= high + step * 1e-9:
        ticks.append(round(value, 10))
        value += step
    if ticks[-1] < high:
        ticks.append(round(ticks[-1] + step, 10))
    return ticks


def format_tick(value):
    text = f"{value:.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def text(x, y, content, size=12, anchor="start", **attributes):
    """A text element; further attributes by keyword (class_ for class)."""
    extra = "".join(f" {name.rstrip('_').replace('_', '-')}={quoteattr(str(value))}"
                    for name, value in attributes.items())
    return (f'<text x="{x:.1f}" y="{y:.1f}" font-size="{size}" text-anchor="{anchor}"{extra}>'
            f"{escape(content)}</text>")


def document(width, height, body, title=None):
    """A whole SVG picture on a white ground."""
    head = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" font-family="{FONT}">']
    if title:
        head.append(f"<title>{escape(title)}</title>")
    head.append(f'<rect width="{width}" height="{height}" fill="white"/>')
    return "\n".join(head + list(body) + ["</svg>"]) + "\n"


def side_by_side(panels, gap=20):
    """One picture of whole pictures (as `document` writes them) placed left
    to right, each with a caption above it: panels is a list of (caption,
    picture)."""
    sizes = [tuple(float(v) for v in re.search(r'width="([\d.]+)" height="([\d.]+)"',
                                               picture).groups()) for _, picture in panels]
    width = sum(w for w, _ in sizes) + gap * (len(panels) - 1)
    height = max(h for _, h in sizes) + 30
    body, x = [], 0.0
    for (caption, picture), (w, _) in zip(panels, sizes):
        body.append(text(x + w / 2, 20, caption, 14, "middle", font_weight="bold"))
        inner = picture.replace("<svg ", f'<svg x="{x:.0f}" y="30" ', 1)
        body.append(inner.rstrip("\n"))
        x += w + gap
    return document(f"{width:.0f}", f"{height:.0f}", body)
