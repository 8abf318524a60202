#!/usr/bin/env python3
"""Checks the hub's OpenAPI document (internal/api/openapi.json).

    check_openapi.py DOCUMENT [--routes FILE]

- The document is OpenAPI 3.1 shaped: "openapi" 3.1.x, "info" with title and
  version, "paths" whose operations have answers, path parameters that match
  the path templates, unique operationIds, security requirements that name a
  defined scheme, and every "$ref" resolves inside the document.
- Every schema is a valid JSON Schema 2020-12 schema, and every example (media
  types, parameters, headers, schema "examples", the event stream's x-events
  and its text/event-stream transcripts) validates against its schema with
  Draft202012Validator, date-time formats checked as RFC 3339.
- With --routes FILE (one "METHOD /path/{param}" a line; "*" as METHOD stands
  for every method the document gives that path; blank lines and lines
  starting with "#" are skipped): every route of the file is documented and
  every documented operation is in the file. Parameter names do not matter:
  /cameras/{id} and /cameras/{camera_id} are the same route.

Before checking the document, the checker runs itself on broken copies of it
and fails unless it finds each planted fault, so a checker that has stopped
seeing faults cannot pass.

Exit status 0 when everything holds, 1 otherwise (each problem on one line).
"""

import argparse
import copy
import json
import re
import sys

import jsonschema
from jsonschema import Draft202012Validator, FormatChecker

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")

RFC3339 = re.compile(
    r"^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)"
    r"(\.\d{1,9})?(Z|[+-]([01]\d|2[0-3]):[0-5]\d)$")

FORMATS = FormatChecker(formats=())


@FORMATS.checks("date-time")
def is_date_time(value):
    return not isinstance(value, str) or bool(RFC3339.match(value))


def hub_compact(value):
    """The hub's compact JSON text of a value: no blanks, UTF-8 kept, and
    <, >, &, U+2028, U+2029 written as \\u escapes."""
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    for ch, esc in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                    ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(ch, esc)
    return text


_schema_problems = {}


def schema_problem(schema):
    """Why `schema` is no valid 2020-12 schema, or "" (remembered by content:
    the self-check meets the same schemas many times)."""
    key = json.dumps(schema, sort_keys=True)
    if key not in _schema_problems:
        try:
            Draft202012Validator.check_schema(schema)
            _schema_problems[key] = ""
        except jsonschema.exceptions.SchemaError as e:
            _schema_problems[key] = e.message
    return _schema_problems[key]


class Checker:
    def __init__(self, doc):
        self.doc = doc
        self.errors = []

    def fail(self, where, text):
        self.errors.append(f"{where}: {text}")

    # --- references ---

    def resolve(self, ref):
        """The target of a local reference, or None."""
        if not isinstance(ref, str) or not ref.startswith("#"):
            return None
        node = self.doc
        for token in ref[1:].split("/")[1:]:
            token = token.replace("~1", "/").replace("~0", "~")
            if isinstance(node, dict) and token in node:
                node = node[token]
            elif isinstance(node, list) and token.isdigit() and int(token) < len(node):
                node = node[int(token)]
            else:
                return None
        return node

    def deref(self, node):
        """Follows $ref (of a parameter, answer, example ...) to its target."""
        seen = set()
        while isinstance(node, dict) and "$ref" in node:
            ref = node["$ref"]
            if ref in seen:
                return None
            seen.add(ref)
            node = self.resolve(ref)
        return node

    def check_refs(self, node, where="#"):
        if isinstance(node, dict):
            ref = node.get("$ref")
            if ref is not None:
                if not isinstance(ref, str) or not ref.startswith("#/"):
                    self.fail(where, f"$ref {ref!r} is not a local reference")
                elif self.resolve(ref) is None:
                    self.fail(where, f"$ref {ref} does not resolve")
            for key, value in node.items():
                self.check_refs(value, f"{where}/{key}")
        elif isinstance(node, list):
            for i, value in enumerate(node):
                self.check_refs(value, f"{where}/{i}")

    # --- shape ---

    def check_shape(self):
        doc = self.doc
        if not isinstance(doc, dict):
            self.fail("#", "the document is not a JSON object")
            return
        if not re.fullmatch(r"3\.1\.\d+", str(doc.get("openapi", ""))):
            self.fail("#/openapi", f"{doc.get('openapi')!r} is not 3.1.x")
        info = doc.get("info")
        if not isinstance(info, dict) or not all(isinstance(info.get(k), str) and info.get(k)
                                                  for k in ("title", "version")):
            self.fail("#/info", "needs a title and a version")
        paths = doc.get("paths")
        if not isinstance(paths, dict) or not paths:
            self.fail("#/paths", "missing or empty")
            return
        schemes = doc.get("components", {}).get("securitySchemes", {})
        self.check_security(doc.get("security", []), schemes, "#/security")
        operation_ids = {}
        for path, item in paths.items():
            where = f"#/paths/{path}"
            if not path.startswith("/"):
                self.fail(where, "a path must begin with /")
            template = set(re.findall(r"{([^}]+)}", path))
            ops = [m for m in METHODS if m in item]
            if not ops:
                self.fail(where, "no operation")
            for method in ops:
                op = item[method]
                opw = f"{where}/{method}"
                oid = op.get("operationId")
                if oid in operation_ids:
                    self.fail(opw, f"operationId {oid} also used by {operation_ids[oid]}")
                elif oid:
                    operation_ids[oid] = opw
                responses = op.get("responses")
                if not isinstance(responses, dict) or not responses:
                    self.fail(opw, "no responses")
                else:
                    for code in responses:
                        if not re.fullmatch(r"[1-5](\d\d|XX)|default", code):
                            self.fail(opw, f"response code {code!r}")
                params = [self.deref(p) for p in item.get("parameters", []) + op.get("parameters", [])]
                in_path = set()
                for p in params:
                    if not isinstance(p, dict) or "name" not in p or "in" not in p:
                        self.fail(opw, "a parameter without name or in")
                        continue
                    if p["in"] == "path":
                        in_path.add(p["name"])
                        if p.get("required") is not True:
                            self.fail(opw, f"path parameter {p['name']} must be required")
                if in_path != template:
                    self.fail(opw, f"path parameters {sorted(in_path)} do not match the template {sorted(template)}")
                if "security" in op:
                    self.check_security(op["security"], schemes, f"{opw}/security")

    def check_security(self, requirements, schemes, where):
        for req in requirements:
            for name in req:
                if name not in schemes:
                    self.fail(where, f"security scheme {name} is not defined")

    # --- schemas and examples ---

    def validator(self, schema):
        # The schema becomes the root of a resource that also holds the
        # document's components, so "#/components/..." resolves in place.
        root = dict(schema) if isinstance(schema, dict) else {"allOf": [schema]}
        root["components"] = self.doc.get("components", {})
        return Draft202012Validator(root, format_checker=FORMATS)

    def validate(self, schema, value, where):
        if schema is None:
            self.fail(where, "an example without a schema")
            return
        try:
            errors = sorted(self.validator(schema).iter_errors(value), key=lambda e: list(e.path))
        except Exception as e:  # an unresolvable reference, whatever the jsonschema version calls it
            self.fail(where, f"cannot validate: {type(e).__name__}: {str(e).splitlines()[0]}")
            return
        for e in errors:
            at = "/".join(str(p) for p in e.path)
            self.fail(where, f"example does not match its schema at /{at}: {e.message}")

    def check_schema_node(self, schema, where):
        """A schema is valid 2020-12, and its own examples match it."""
        if not isinstance(schema, dict):
            return
        problem = schema_problem(schema)
        if problem:
            self.fail(where, f"invalid schema: {problem}")
            return
        for i, value in enumerate(schema.get("examples", [])):
            self.validate(schema, value, f"{where}/examples/{i}")
        if "example" in schema:
            self.validate(schema, schema["example"], f"{where}/example")

    def walk_schemas(self, schema, where):
        """Every schema object nested in `schema` (properties, items, allOf ...)."""
        if not isinstance(schema, dict):
            return
        self.check_schema_node(schema, where)
        for key in ("properties", "patternProperties", "$defs"):
            for name, sub in schema.get(key, {}).items():
                self.walk_schemas(sub, f"{where}/{key}/{name}")
        for key in ("allOf", "anyOf", "oneOf", "prefixItems"):
            for i, sub in enumerate(schema.get(key, [])):
                self.walk_schemas(sub, f"{where}/{key}/{i}")
        for key in ("items", "additionalProperties", "not", "if", "then", "else", "contains"):
            if isinstance(schema.get(key), dict):
                self.walk_schemas(schema[key], f"{where}/{key}")

    def check_examples_of(self, holder, schema, where, event_stream=None):
        """`example` / `examples` of a media type, parameter or header."""
        values = []
        if "example" in holder:
            values.append((f"{where}/example", holder["example"]))
        for name, ex in holder.get("examples", {}).items():
            ex = self.deref(ex)
            if not isinstance(ex, dict) or "value" not in ex:
                self.fail(f"{where}/examples/{name}", "an example needs a value")
                continue
            values.append((f"{where}/examples/{name}", ex["value"]))
        for w, value in values:
            self.validate(schema, value, w)
            if event_stream is not None:
                self.check_transcript(value, event_stream, w)

    def check_examples(self):
        for name, schema in self.doc.get("components", {}).get("schemas", {}).items():
            self.walk_schemas(schema, f"#/components/schemas/{name}")
        for name, p in self.doc.get("components", {}).get("parameters", {}).items():
            self.check_examples_of(p, p.get("schema"), f"#/components/parameters/{name}")
        for name, r in self.doc.get("components", {}).get("responses", {}).items():
            self.check_response(r, f"#/components/responses/{name}", None)
        for path, item in self.doc.get("paths", {}).items():
            for method in METHODS:
                if method not in item:
                    continue
                op = item[method]
                where = f"#/paths/{path}/{method}"
                events = op.get("x-events")
                if events is not None:
                    self.check_events(events, f"{where}/x-events")
                for i, p in enumerate(op.get("parameters", [])):
                    if "$ref" not in p:
                        self.walk_schemas(p.get("schema"), f"{where}/parameters/{i}/schema")
                        self.check_examples_of(p, p.get("schema"), f"{where}/parameters/{i}")
                body = op.get("requestBody")
                if body and "$ref" not in body:
                    for mt, media in body.get("content", {}).items():
                        w = f"{where}/requestBody/content/{mt}"
                        self.walk_schemas(media.get("schema"), f"{w}/schema")
                        self.check_examples_of(media, media.get("schema"), w)
                for code, r in op.get("responses", {}).items():
                    if "$ref" not in r:
                        self.check_response(r, f"{where}/responses/{code}", events, code)

    def check_response(self, r, where, events, code="default"):
        for name, h in r.get("headers", {}).items():
            self.check_examples_of(h, h.get("schema"), f"{where}/headers/{name}")
        for mt, media in r.get("content", {}).items():
            w = f"{where}/content/{mt}"
            schema = media.get("schema")
            self.walk_schemas(schema, f"{w}/schema")
            if mt.startswith("application/json") and code.startswith("2") and \
                    "example" not in media and not media.get("examples"):
                self.fail(w, "a JSON answer without an example")
            stream = None
            if mt.startswith("text/event-stream"):
                if events is None:
                    self.fail(w, "an event stream whose operation has no x-events")
                stream = events or {}
            self.check_examples_of(media, schema, w, stream)

    # --- the event stream ---

    def check_events(self, events, where):
        if not isinstance(events, dict) or not events:
            self.fail(where, "x-events must map event names to their descriptions")
            return
        for name, ev in events.items():
            w = f"{where}/{name}"
            if not isinstance(ev, dict) or "data" not in ev:
                self.fail(w, "needs the schema of its data line under data")
                continue
            for key in ("data", "payload"):
                if key in ev:
                    self.walk_schemas(ev[key], f"{w}/{key}")
            if "example" not in ev:
                self.fail(w, "needs an example of its data line")
                continue
            example = ev["example"]
            self.validate(ev["data"], example, f"{w}/example")
            if isinstance(example, dict) and "payload" in example and "payload" in ev:
                self.validate(ev["payload"], example["payload"], f"{w}/example/payload")
            if isinstance(example, dict) and example.get("type") != name:
                self.fail(f"{w}/example", f"type {example.get('type')!r} is not the event's name")

    def check_transcript(self, text, events, where):
        """A text/event-stream example: well-formed frames, each event known,
        each data line compact JSON matching that event's schema and id."""
        if not isinstance(text, str):
            self.fail(where, "an event-stream example must be text")
            return
        if not text.endswith("\n\n"):
            self.fail(where, "a stream example ends with a blank line")
        for n, block in enumerate(text.split("\n\n")[:-1]):
            w = f"{where} frame {n + 1}"
            lines = block.split("\n")
            if all(line.startswith(":") for line in lines):
                continue  # comment frame (heartbeat)
            fields = {}
            for line in lines:
                key, sep, value = line.partition(": ")
                if not sep or key not in ("id", "event", "data") or key in fields:
                    self.fail(w, f"unexpected line {line!r}")
                fields[key] = value
            name = fields.get("event")
            if name not in events:
                self.fail(w, f"event {name!r} is not listed in x-events")
                continue
            try:
                data = json.loads(fields.get("data", ""))
            except ValueError as e:
                self.fail(w, f"data is not JSON: {e}")
                continue
            if hub_compact(data) != fields["data"]:
                self.fail(w, "data is not written the way the hub writes JSON (compact, escaped)")
            self.validate(events[name].get("data"), data, w)
            want_id = data.get("last_event_id") if name == "reconnected" else str(data.get("id"))
            if fields.get("id") != want_id:
                self.fail(w, f"id line {fields.get('id')!r} does not match the data's {want_id!r}")

    # --- routes ---

    def check_routes(self, lines):
        norm = lambda p: re.sub(r"{[^}]*}", "{}", p)
        documented = {}
        for path, item in self.doc.get("paths", {}).items():
            for method in METHODS:
                if method in item:
                    documented[(method.upper(), norm(path))] = path
        doc_paths = {norm(p) for p in self.doc.get("paths", {})}
        listed = set()
        for n, raw in enumerate(lines, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) != 2 or not parts[1].startswith("/"):
                self.fail(f"routes line {n}", f"not 'METHOD /path': {line!r}")
                continue
            method, path = parts[0].upper(), norm(parts[1])
            if method == "*":
                if path not in doc_paths:
                    self.fail(f"routes line {n}", f"{parts[1]} is not documented")
                listed |= {k for k in documented if k[1] == path}
            elif (method, path) not in documented:
                self.fail(f"routes line {n}", f"{method} {parts[1]} is not documented")
            else:
                listed.add((method, path))
        for key, path in sorted(documented.items()):
            if key not in listed:
                self.fail(f"#/paths/{path}/{key[0].lower()}", "documented, but the router has no such route")

    def run(self, routes=None):
        self.check_refs(self.doc)
        self.check_shape()
        if not self.errors:
            self.check_examples()
        if routes is not None:
            self.check_routes(routes)
        return self.errors


# Faults planted in copies of the document's text; the checker must report
# each. A substitution whose text no longer occurs in the document is itself
# a failure: the case must then be updated to a fault of the new text.
PLANTED = [
    ("version 3.0", '"openapi": "3.1.0"', '"openapi": "3.0.3"'),
    ("dangling $ref", '"$ref": "#/components/schemas/CameraStatus"', '"$ref": "#/components/schemas/CameraState"'),
    ("time without T", '"last_seen": "2026-06-06T14:23:45.5+02:00"', '"last_seen": "2026-06-06 14:23:45.5+02:00"'),
    ("boolean as number", '"recording": true', '"recording": 1'),
    ("unknown status text", '"status": "recording_started"', '"status": "started"'),
    ("missing required key", '"friendly_name": "Back",', ''),
    ("null in a left-out key", '"raw_battery_pct": 87.5', '"raw_battery_pct": null'),
    ("unlisted event in a transcript", "event: camera_offline", "event: camera_gone"),
    ("spaced JSON on a data line", 'data: {\\"id\\":8,', 'data: {\\"id\\": 8,'),
    ("frame id not the envelope's", "id: 8\\nevent: camera_status", "id: 9\\nevent: camera_status"),
    ("event example of the wrong type", '"type": "mqtt_connected"', '"type": "mqtt_disconnected"'),
    ("integer as text in a query example", '"example": 1000', '"example": "1000"'),
    ("invalid schema keyword value", '"type": "integer"', '"type": "int"'),
]


def self_check(text, routes_ok):
    """Runs the checker on broken copies; returns the problems with the checker."""
    problems = []
    for name, old, new in PLANTED:
        if old not in text:
            problems.append(f"self-check '{name}': {old!r} no longer occurs in the document")
            continue
        broken = json.loads(text.replace(old, new, 1))
        if not Checker(broken).run():
            problems.append(f"self-check '{name}': the planted fault went unnoticed")
    doc = json.loads(text)
    if routes_ok is not None:
        cases = [("route missing from the document", routes_ok + ["GET /api/v1/nowhere"]),
                 ("operation missing from the router", routes_ok[1:])]
    else:
        first_path = next(iter(doc["paths"]))
        all_routes = [f"* {p}" for p in doc["paths"]]
        cases = [("route missing from the document", all_routes + ["GET /api/v1/nowhere"]),
                 ("operation missing from the router", [r for r in all_routes if r != f"* {first_path}"])]
        if Checker(copy.deepcopy(doc)).run(all_routes):
            problems.append("self-check: the document's own routes do not pass the route check")
    for name, routes in cases:
        if not Checker(copy.deepcopy(doc)).run(routes):
            problems.append(f"self-check '{name}': went unnoticed")
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("document")
    ap.add_argument("--routes", help="file of 'METHOD /path' lines, one route of the router each")
    args = ap.parse_args(argv)

    with open(args.document, encoding="utf-8") as f:
        text = f.read()
    try:
        doc = json.loads(text)
    except ValueError as e:
        print(f"{args.document}: not JSON: {e}")
        return 1
    routes = None
    if args.routes:
        with open(args.routes, encoding="utf-8") as f:
            routes = f.read().splitlines()

    problems = Checker(doc).run(routes)
    if not problems:
        # Only meaningful on a document that passes: each planted fault must
        # then be the one that is reported.
        kept = [r for r in routes if r.strip() and not r.lstrip().startswith("#")] if routes else None
        problems = self_check(text, kept)
    for p in problems:
        print(p)
    n_ops = sum(1 for item in doc.get("paths", {}).values() for m in METHODS if m in item)
    print(f"{args.document}: {n_ops} operations, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
