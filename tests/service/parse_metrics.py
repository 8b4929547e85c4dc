#!/usr/bin/python3
"""Fetches a Prometheus text exposition and parses it with prometheus_client's
own parser; prints one line per sample, "name{label=value,...} value", sorted.
Exits 1 when the page cannot be fetched or parsed."""
import sys
import urllib.request

from prometheus_client.parser import text_string_to_metric_families


def main():
    with urllib.request.urlopen(sys.argv[1], timeout=10) as response:
        kind = response.headers.get("Content-Type", "")
        text = response.read().decode("utf-8")
    if not kind.startswith("text/plain"):
        sys.exit("metrics served as " + kind)
    lines = []
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            labels = ",".join("%s=%s" % item for item in sorted(sample.labels.items()))
            lines.append("%s{%s} %g" % (sample.name, labels, sample.value))
    print("\n".join(sorted(lines)))


if __name__ == "__main__":
    main()
