"""The trace lines the program writes as it ends: their pattern and a parser."""

import re


def teardown_pattern():
    """The lines the widgets and the display write as the program ends, in order."""
    lines = [r"~Displayable \(\) (?P<panel>0x[0-9a-f]+)",
             r'~Check \("draw every day", (?P<checked>[01])\) (?P<check>0x[0-9a-f]+)',
             r'~Text \("(?P<box>[\x01\x02]) draw every day"\) (?P=check)',
             r"~Displayable \(\) (?P=check)"]
    for name, label in (("rate", "days/second:"), ("population", "population:"),
                        ("day", "day:")):
        lines += [r'~Number \("%s", (?P<%s_n>-?\d+)\) (?P<%s>0x[0-9a-f]+)' %
                  (re.escape(label), name, name),
                  r'~Text \("%s(?P=%s_n)"\) (?P=%s)' % (re.escape(label), name, name),
                  r"~Displayable \(\) (?P=%s)" % name]
    lines += [r"~Displayable \(\) (?P<view>0x[0-9a-f]+)", r"~Display \(\)"]
    return re.compile("".join(line + r"\n" for line in lines) + r"\Z")


class TeardownError(AssertionError):
    pass


def parse_teardown(stdout):
    """Splits standard output into what came before the teardown lines and their fields."""
    m = teardown_pattern().search(stdout)
    if not m:
        raise TeardownError("standard output does not end with the teardown lines:\n" +
                            stdout[-1500:])
    fields = m.groupdict()
    objects = [fields[k] for k in ("panel", "check", "rate", "population", "day", "view")]
    if len(set(objects)) != len(objects):
        raise TeardownError("two widgets share an address: %s" % objects)
    return stdout[:m.start()], fields
