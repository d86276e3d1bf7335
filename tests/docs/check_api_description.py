#!/usr/bin/env python3
"""Checks docs/openapi.yaml against the real program.

  routes:   the description's paths and methods equal the router's route table (GET /info).
  answers:  every endpoint, asked once to succeed and once to fail over generated fixtures, answers
            what the description's schema for it allows.
            Every operation with required request members is then asked once without each of
            them and once with it of the wrong type, and must answer the StatusCode its
            "x-missing-member" names.
  document: every key is one OpenAPI 3.1 knows where it stands (a key that is not, such as a
            description cut at a comma into a key of its own, is refused), and every example
            validates against the schema beside it. The description says one thing about a
            missing member: each operation with required members names what it answers for one
            ("x-missing-member"), its answer schema holds MissingMember exactly when that is 422,
            and the envelope's "- 422:" line lists exactly the operations that answer 422. Needs
            no program.
"""
import re
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import jsonschema
import yaml

METHODS = ("get", "post", "put", "delete", "patch", "head", "options")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """The real program, headless, in a home folder of its own."""

    # The exit status of a program that could not listen on its port.
    CANNOT_LISTEN = 75

    def __init__(self, program, tool_root, home, developer_dir=None):
        self.home = home
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_DATA_HOME", "DEVELOPER_DIR")}
        env.update(HOME=home, TAVRO_TOOL_ROOT=tool_root)
        env["DEVELOPER_DIR"] = developer_dir or os.path.join(home, "no-xcode")
        # A port found free can be taken by another process before the program binds it (the
        # kernel hands the same ports to outgoing connections): then it ends with 75, and the
        # start is tried again on another port.
        for _ in range(5):
            if self.start(program, env):
                return
        raise RuntimeError("the program did not answer /ping")

    def start(self, program, env):
        self.port = free_port()
        documents = os.path.join(self.home, "Public", "tavro")
        os.makedirs(documents, exist_ok=True)
        with open(os.path.join(documents, "options.json"), "w") as f:
            json.dump({"port": self.port}, f)
        self.process = subprocess.Popen([program, "--headless"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                self.request("GET", "/ping")
                return True
            except OSError:
                if self.process.poll() == self.CANNOT_LISTEN:
                    return False
                time.sleep(0.05)
        raise RuntimeError("the program did not answer /ping")

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(request, timeout=60) as response:
            return response.status, response.headers.get_content_type(), response.read().decode()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()


def described_routes(description):
    routes = set()
    for path, item in description["paths"].items():
        for method in item:
            if method in METHODS:
                routes.add((path, method.upper()))
    return routes


def served_routes(service):
    _, _, text = service.request("GET", "/info")
    routes = set()
    for line in text.split("<br/>")[1:]:
        path, _, methods = line.partition(" - ")
        for method in methods.split("/"):
            routes.add((path, method))
    return routes


def check_routes(description, service):
    described = described_routes(description)
    served = served_routes(service)
    failures = [f"served but not described: {m} {p}" for p, m in sorted(served - described)]
    failures += [f"described but not served: {m} {p}" for p, m in sorted(described - served)]
    return failures


def calls(home):
    scratch = {"user": "dev", "profile": "MyMac"}
    extension = os.path.join(home, "Library/Developer/Xcode/DerivedData/Widgets-abc/Build/Products"
                             "/Debug-iphoneos/Share.appex")
    profile = {"bundleid": "com.example.app", "profilekind": 2}
    # (method, path, body, allowed status codes); each endpoint once to succeed, once to fail.
    return [
        ("GET", "/ping", None, {0}),
        ("GET", "/info", None, None),
        ("GET", "/profiles/profiles", None, {0}),
        ("GET", "/profiles/identities", None, {0}),
        ("POST", "/profiles/profile", profile, {0}),
        ("POST", "/profiles/profile", {"bundleid": 1}, {422}),
        ("POST", "/profiles/profilefile", profile, {0}),
        ("POST", "/profiles/profilefile", {"profilekind": 2}, {422}),
        ("GET", "/xcode/sdks", None, {0}),
        ("GET", "/xcode/sdkinfo", None, {0}),
        ("POST", "/xcode/frameworks", {"sdk": "iPhoneOS17.2.sdk"}, {0}),
        ("POST", "/xcode/frameworks", {"sdk": "iPhoneOS16.0.sdk"}, {903}),
        ("POST", "/xcode/frameworks", {}, {422}),
        ("POST", "/xcode/notifylaunch", dict(scratch, filename="Project.app",
                                             deviceid="00008030-001A2B3C4D5E6F70"), {0}),
        ("POST", "/xcode/notifylaunch", dict(scratch, filename="../x.app", deviceid="0"), {0}),
        ("POST", "/xcode/deployios", dict(scratch, filename="Project.ipa", deviceid="0",
                                          buildkind=0), {0, 906}),
        ("POST", "/xcode/deployios", dict(scratch, filename="Project.ipa", deviceid="0",
                                          buildkind=7), {906}),
        ("GET", "/system/devices", None, {0}),
        ("GET", "/system/extensionnames", None, {0}),
        ("POST", "/system/extensionfiles", {"extensions": [extension]}, {0}),
        ("POST", "/system/extensionfiles", {"extensions": [extension + "/../Gone.appex"]}, {905}),
        ("POST", "/system/extensionfiles", {"extensions": "Share.appex"}, {422}),
        ("POST", "/system/showapp", dict(scratch, filename="Project.app"), {0, 900}),
        ("POST", "/system/showapp", dict(scratch, filename="Missing.app"), {900}),
        ("POST", "/altool/uploadipa", dict(scratch, filename="Project.app"), {0, 902}),
        ("POST", "/altool/uploadipa", dict(scratch, filename="Missing.ipa"), {901}),
    ]


def answer_schema(description, method, path, content_type):
    response = description["paths"][path][method.lower()]["responses"]["200"]
    return response["content"][content_type]["schema"]


def check_answer(description, validator_for, service, method, path, body, allowed):
    status, content_type, text = service.request(method, path, body)
    where = f"{method} {path} {json.dumps(body) if body is not None else ''}"
    if status != 200:
        return [f"{where}: HTTP {status}"]
    operation = description["paths"].get(path, {}).get(method.lower())
    if operation is None:
        return [f"{where}: not described"]
    content = operation["responses"]["200"]["content"]
    if content_type not in content:
        return [f"{where}: answered {content_type}, described {sorted(content)}"]
    value = json.loads(text) if content_type == "application/json" else text
    failures = [f"{where}: {error.message}"
                for error in validator_for(answer_schema(description, method, path,
                                                         content_type)).iter_errors(value)]
    if allowed is not None and value.get("StatusCode") not in allowed:
        failures.append(f"{where}: StatusCode {value.get('StatusCode')}, expected one of "
                        f"{sorted(allowed)}: {text[:300]}")
    return failures


def resolved(description, schema):
    """The schema behind a $ref, with the members of its allOf parts merged."""
    while "$ref" in schema:
        node = description
        for part in schema["$ref"][2:].split("/"):
            node = node[part]
        schema = node
    merged = {"required": list(schema.get("required", [])),
              "properties": dict(schema.get("properties", {}))}
    for part in schema.get("allOf", []):
        inner = resolved(description, part)
        merged["required"] += inner["required"]
        merged["properties"].update(inner["properties"])
    return merged


def request_operations(description):
    """(path, method, operation, request schema, example) of every operation with a JSON body."""
    for path, item in description["paths"].items():
        for method in METHODS:
            operation = item.get(method)
            content = (operation or {}).get("requestBody", {}).get("content", {})
            if "application/json" not in content:
                continue
            media = content["application/json"]
            yield (path, method, operation, resolved(description, media.get("schema", {})),
                   media.get("example"))


def missing_member_codes(operation):
    codes = operation.get("x-missing-member")
    if codes is None:
        return None
    return set(codes) if isinstance(codes, list) else {codes}


def answers_missing_member(description, operation):
    """Whether the operation's answer schema holds the envelope of a missing member (422)."""
    content = operation["responses"]["200"]["content"]["application/json"]["schema"]
    parts = content.get("oneOf", [content])
    return any(part.get("$ref") == "#/components/schemas/MissingMember" for part in parts)


def wrong_type(schema):
    """A value of another type than the member's."""
    return "not a number" if schema.get("type") in ("integer", "number") else 1


def check_missing_members(service):
    """Each operation, asked without each required member and with it of the wrong type,
    answers what its x-missing-member says."""
    description = service.description
    failures = []
    for path, method, operation, schema, example in request_operations(description):
        codes = missing_member_codes(operation)
        if not schema["required"] or codes is None or example is None:
            continue
        for member in schema["required"]:
            without = {k: v for k, v in example.items() if k != member}
            mistyped = dict(example, **{member: wrong_type(schema["properties"].get(member, {}))})
            for case, body in (("without", without), ("with a mistyped", mistyped)):
                _, _, text = service.request(method.upper(), path, body)
                code = json.loads(text).get("StatusCode")
                if code not in codes:
                    failures.append(f"{method.upper()} {path} {case} \"{member}\": StatusCode "
                                    f"{code}, the description says {sorted(codes)}: "
                                    f"{text[:200]}")
    return failures


def check_missing_member_claims(description):
    """The description says one thing about a missing member, wherever it says it."""
    failures = []
    answering_422 = set()
    for path, method, operation, schema, _ in request_operations(description):
        where = f"{method.upper()} {path}"
        codes = missing_member_codes(operation)
        if not schema["required"]:
            continue
        if codes is None:
            failures.append(f"{where}: does not say what a missing member answers "
                            "(x-missing-member)")
            continue
        if 422 in codes:
            answering_422.add(path)
        if (422 in codes) != answers_missing_member(description, operation):
            failures.append(f"{where}: x-missing-member {sorted(codes)}, but its answer schema "
                            f"{'lacks' if 422 in codes else 'holds'} MissingMember")
    line = None
    for text in description["info"].get("description", "").splitlines():
        text = text.strip()
        if text.startswith("- 422:"):
            line = text
        elif line is not None and text and not text.startswith("- "):
            line += " " + text
        elif line is not None:
            break
    if line is None:
        if answering_422:
            failures.append("info: the envelope's codes do not say what 422 is")
    else:
        listed = set(re.findall(r"`(/[^`]+)`", line))
        for path in sorted(answering_422 - listed):
            failures.append(f"info: the 422 line does not name {path}, which answers 422")
        for path in sorted(listed - answering_422):
            failures.append(f"info: the 422 line names {path}, which does not answer 422")
    return failures


def check_answers(description, service, bare):
    validator_for = schema_validator(description)
    failures = []
    for method, path, body, allowed in calls(service.home):
        failures += check_answer(description, validator_for, service, method, path, body, allowed)
    service.description = description
    failures += check_missing_members(service)
    # Without Xcode the SDK list fails.
    failures += check_answer(description, validator_for, bare, "GET", "/xcode/sdks", None, {904})
    failures += check_answer(description, validator_for, bare, "GET", "/xcode/sdkinfo", None, {0})
    return failures


# The keys each kind of OpenAPI 3.1 object may hold ("x-" extensions aside).
OBJECT_KEYS = {
    "document": {"openapi", "info", "jsonSchemaDialect", "servers", "paths", "webhooks",
                 "components", "security", "tags", "externalDocs"},
    "info": {"title", "summary", "description", "termsOfService", "contact", "license",
             "version"},
    "server": {"url", "description", "variables"},
    "path": {"$ref", "summary", "description", "servers", "parameters"} | set(METHODS) | {"trace"},
    "operation": {"tags", "summary", "description", "externalDocs", "operationId", "parameters",
                  "requestBody", "responses", "callbacks", "deprecated", "security", "servers"},
    "requestBody": {"description", "content", "required"},
    "response": {"description", "headers", "content", "links"},
    "mediaType": {"schema", "example", "examples", "encoding"},
    "header": {"description", "required", "deprecated", "schema", "example", "examples",
               "content", "style", "explode"},
    "components": {"schemas", "responses", "parameters", "examples", "requestBodies", "headers",
                   "securitySchemes", "links", "callbacks", "pathItems"},
    "securityScheme": {"type", "description", "name", "in", "scheme", "bearerFormat", "flows",
                       "openIdConnectUrl"},
    "schema": {"$ref", "$defs", "$id", "$schema", "$comment", "$anchor", "type", "enum", "const",
               "title", "description", "default", "examples", "example", "deprecated",
               "readOnly", "writeOnly", "format", "contentEncoding", "contentMediaType",
               "multipleOf", "maximum", "exclusiveMaximum", "minimum", "exclusiveMinimum",
               "maxLength", "minLength", "pattern", "items", "prefixItems", "contains",
               "maxItems", "minItems", "uniqueItems", "maxContains", "minContains",
               "properties", "patternProperties", "additionalProperties", "propertyNames",
               "unevaluatedProperties", "unevaluatedItems", "maxProperties", "minProperties",
               "required", "dependentRequired", "dependentSchemas", "allOf", "anyOf", "oneOf",
               "not", "if", "then", "else", "discriminator", "xml", "externalDocs"},
}


# Objects that a Reference Object may stand for.
REFERABLE = {"response", "requestBody", "header", "securityScheme"}
REFERENCE_KEYS = {"$ref", "summary", "description"}


def resolves(description, reference):
    node = description
    if not reference.startswith("#/"):
        return False
    for part in reference[2:].split("/"):
        part = part.replace("~1", "/").replace("~0", "~")
        if not isinstance(node, dict) or part not in node:
            return False
        node = node[part]
    return True


def unknown_keys(value, kind, where, description=None):
    if not isinstance(value, dict):
        return [f"{where}: a {kind} must be an object"]
    if kind in REFERABLE and "$ref" in value:
        failures = [f"{where}: unknown key {key!r} in a reference" for key in value
                    if key not in REFERENCE_KEYS]
        if not resolves(description, value["$ref"]):
            failures.append(f"{where}: {value['$ref']} names nothing")
        return failures
    failures = [f"{where}: unknown key {key!r} in a {kind}" for key in value
                if key not in OBJECT_KEYS[kind] and not str(key).startswith("x-")]

    def each(member, child_kind, in_map=False):
        nonlocal failures
        child = value.get(member)
        if child is None:
            return
        if in_map:
            for name, item in child.items():
                failures += unknown_keys(item, child_kind, f"{where}/{member}/{name}",
                                         description)
        elif isinstance(child, list):
            for index, item in enumerate(child):
                failures += unknown_keys(item, child_kind, f"{where}/{member}/{index}",
                                         description)
        else:
            failures += unknown_keys(child, child_kind, f"{where}/{member}", description)

    if kind == "schema" and "$ref" in value and not resolves(description, value["$ref"]):
        failures.append(f"{where}: {value['$ref']} names nothing")
    if kind == "document":
        each("info", "info")
        each("servers", "server")
        each("paths", "path", in_map=True)
        each("components", "components")
    elif kind == "path":
        for method in METHODS:
            each(method, "operation")
    elif kind == "operation":
        each("requestBody", "requestBody")
        each("responses", "response", in_map=True)
    elif kind in ("requestBody", "response"):
        each("content", "mediaType", in_map=True)
        each("headers", "header", in_map=True)
    elif kind in ("mediaType", "header"):
        each("schema", "schema")
    elif kind == "components":
        each("responses", "response", in_map=True)
        each("schemas", "schema", in_map=True)
        each("securitySchemes", "securityScheme", in_map=True)
    elif kind == "schema":
        for member in ("properties", "patternProperties", "$defs", "dependentSchemas"):
            each(member, "schema", in_map=True)
        for member in ("allOf", "anyOf", "oneOf", "prefixItems"):
            each(member, "schema")
        for member in ("items", "not", "if", "then", "else", "contains", "propertyNames",
                       "unevaluatedItems", "unevaluatedProperties"):
            if isinstance(value.get(member), dict):
                each(member, "schema")
        if isinstance(value.get("additionalProperties"), dict):
            each("additionalProperties", "schema")
    return failures


def media_types(description):
    """(where, media type object) of every request body and answer."""
    for path, item in description["paths"].items():
        for method in METHODS:
            operation = item.get(method)
            if not operation:
                continue
            body = operation.get("requestBody", {})
            for media, content in body.get("content", {}).items():
                yield f"{method.upper()} {path} request {media}", content
            for status, response in operation.get("responses", {}).items():
                for media, content in response.get("content", {}).items():
                    yield f"{method.upper()} {path} {status} {media}", content
    for name, response in description.get("components", {}).get("responses", {}).items():
        for media, content in response.get("content", {}).items():
            yield f"response {name} {media}", content


def schema_validator(description):
    resolver = jsonschema.RefResolver.from_schema(description)
    jsonschema.Draft202012Validator.check_schema({"$defs": description["components"]["schemas"]})
    return lambda schema: jsonschema.Draft202012Validator(schema, resolver=resolver)


def check_document(description):
    failures = unknown_keys(description, "document", "#", description)
    failures += check_missing_member_claims(description)
    validator_for = schema_validator(description)
    for where, content in media_types(description):
        examples = []
        if "example" in content:
            examples.append(("example", content["example"]))
        for name, example in content.get("examples", {}).items():
            examples.append((f"examples/{name}", example.get("value")))
        if "schema" not in content:
            failures.append(f"{where}: no schema")
            continue
        if not examples:
            failures.append(f"{where}: no example")
        for name, example in examples:
            failures += [f"{where} {name}: {error.message}"
                         for error in validator_for(content["schema"]).iter_errors(example)]
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["routes", "answers", "document"])
    parser.add_argument("--program")
    parser.add_argument("--tool-root")
    parser.add_argument("--description", required=True)
    parser.add_argument("--fixtures", help="the fixture maker (answers)")
    args = parser.parse_args()
    with open(args.description) as f:
        description = yaml.safe_load(f)
    if args.check == "document":
        failures = check_document(description)
        for failure in failures:
            print(failure)
        print(f"document: {'ok' if not failures else f'{len(failures)} problem(s)'}")
        return 1 if failures else 0
    if not args.program or not args.tool_root:
        parser.error("routes and answers need --program and --tool-root")
    home = tempfile.mkdtemp(prefix="tavro-api-")
    bare_home = tempfile.mkdtemp(prefix="tavro-api-bare-")
    services = []
    try:
        if args.check == "answers":
            identities = os.path.join(home, ".local/share/tavro/Identities")
            subprocess.run([args.fixtures, home, identities], check=True)
            # An SDK without its frameworks folder, for the failing frameworks request.
            developer = os.path.join(home, "Xcode.app/Contents/Developer")
            broken = os.path.join(developer, "Platforms/iPhoneOS.platform/Developer/SDKs/"
                                  "iPhoneOS16.0.sdk/System/Library")
            os.makedirs(broken)
        service = Service(args.program, args.tool_root, home,
                          os.path.join(home, "Xcode.app/Contents/Developer"))
        services.append(service)
        if args.check == "routes":
            failures = check_routes(description, service)
        else:
            bare = Service(args.program, args.tool_root, bare_home)
            services.append(bare)
            failures = check_answers(description, service, bare)
    finally:
        for service in services:
            service.stop()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(bare_home, ignore_errors=True)
    for failure in failures:
        print(failure)
    print(f"{args.check}: {'ok' if not failures else f'{len(failures)} problem(s)'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
