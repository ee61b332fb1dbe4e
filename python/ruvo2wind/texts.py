"""What is made of values that repeat (their texts, their bins), made once
per value, for the tools that take a chain's values a column at a time: the
G12.4 fields of the records hold four significant digits, so that a million
residues hold a few thousand distinct values. Part of the ruvo2wind package."""

LIMIT = 100_000  # values a cache remembers: memory stays bounded whatever the values


class Cache(dict):
    """value -> form(value) of real values, each made once and remembered;
    cache.column(values) is the list of what they give. Values that do not
    repeat (calibrated probabilities, say) are not worth remembering: after
    LIMIT values met, the cache forgets them and makes every value again.
    Zero is never remembered, as 0.0 and -0.0 are one key but may give two
    texts (repr gives 0.0 and -0.0)."""

    __slots__ = ("form", "met")

    def __init__(self, form):
        super().__init__()
        self.form = form
        self.met = 0  # values made so far

    def __missing__(self, value):
        text = self.form(value)
        self.met += 1
        if self.met > LIMIT:
            self.clear()
        elif value:
            self[value] = text
        return text

    def column(self, values):
        if self.met > LIMIT:
            return list(map(self.form, values))
        return list(map(self.__getitem__, values))


_ROWS = {}  # form -> the texts of 1, 2, 3, ... made so far


def rows(form, count):
    """The texts form % k of k = 1..count (a chain's positions): a list."""
    made = _ROWS.setdefault(form, [])
    if len(made) < count:
        made += [form % k for k in range(len(made) + 1, count + 1)]
    return made[:count]
