#!/usr/bin/env python3
"""Reads a Prometheus text exposition (file named on the command line) with
the Prometheus client's own parser and prints its samples as JSON:
{"types": {family: type}, "samples": [{"name", "labels", "value"}]}.
A text the parser refuses ends with status 1 and the parser's error."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    types, samples = {}, []
    try:
        for family in text_string_to_metric_families(text):
            types[family.name] = family.type
            for s in family.samples:
                samples.append({"name": s.name, "labels": s.labels, "value": s.value})
    except Exception as e:  # the parser's own complaint is the test's message
        print(f"unparsable exposition: {e}", file=sys.stderr)
        return 1
    json.dump({"types": types, "samples": samples}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
