"""OpenApiContract: docs/openapi.yaml as a client's tools read it.

Compiles every schema of the description with a strict JSON Schema 2020-12 validator, finds the
operation that answers a request, checks an answer's status, content type and body against
what that operation lists, and remembers which listed answers were seen, so that a test can
tell which of them it never provoked.
"""

import json

import jsonschema
import yaml

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


class OpenApiContract:
    def __init__(self, path):
        with open(path, encoding="utf-8") as file:
            self.document = yaml.safe_load(file)
        self._resolver = jsonschema.RefResolver.from_schema(self.document)
        self.seen = set()  # (path, method, status, media type)

    def compile_problems(self):
        """Every schema of the description that a strict 2020-12 validator refuses."""
        problems = []
        for where, schema in self._schemas():
            try:
                jsonschema.Draft202012Validator.check_schema(schema)
            except jsonschema.SchemaError as error:
                problems.append(f"{where}: {error.message}")
            problems += [f"{where}: unknown keyword `{key}`" for key in _unknown_keywords(schema)]
        return problems

    def operations(self):
        """(path, method, operation) of every documented operation."""
        for path, item in self.document["paths"].items():
            for method in METHODS:
                if method in item:
                    yield path, method, item[method]

    def operation(self, path, method):
        return self.document["paths"][path][method]

    def listed(self, path, method):
        """(status, media type) of every answer the operation lists."""
        answers = set()
        for status, response in self.operation(path, method)["responses"].items():
            for media_type in self._response(response).get("content", {}):
                answers.add((status, media_type))
        return answers

    def check(self, path, method, status, content_type, body):
        """Problems of one answer of the operation at (path, method); none when it conforms."""
        responses = self.operation(path, method)["responses"]
        response = responses.get(str(status))
        if response is None:
            return [f"status {status} is not listed"]
        content = self._response(response).get("content", {})
        if not content:
            return [] if not body else [f"status {status} lists no body, but one came"]
        media_type = (content_type or "").split(";")[0].strip()
        if media_type not in content:
            return [f"status {status}: content type {content_type!r} is not listed"]
        self.seen.add((path, method, str(status), media_type))
        if method == "head":
            return []
        return self._body_problems(content[media_type].get("schema", {}), media_type, body)

    def request_problems(self, path, method, body):
        """Problems of a JSON request body against what the operation takes."""
        content = self.operation(path, method).get("requestBody", {}).get("content", {})
        if "application/json" not in content:
            return ["the operation takes no JSON body"]
        return self._body_problems(content["application/json"].get("schema", {}),
                                   "application/json", body)

    def _body_problems(self, schema, media_type, body):
        if media_type == "application/json":
            try:
                value = json.loads(body)
            except ValueError as error:
                return [f"the body is no JSON: {error}"]
        else:
            value = body.decode("utf-8")
        validator = jsonschema.Draft202012Validator(schema, resolver=self._resolver)
        return [f"{list(e.absolute_path)}: {e.message}" for e in validator.iter_errors(value)]

    def _response(self, response):
        if "$ref" in response:
            return self._resolver.resolve(response["$ref"])[1]
        return response

    def _schemas(self):
        for name, schema in self.document["components"]["schemas"].items():
            yield f"#/components/schemas/{name}", schema
        for path, method, operation in self.operations():
            for media_type, media in operation.get("requestBody", {}).get("content", {}).items():
                yield f"{method.upper()} {path} body {media_type}", media.get("schema", {})
            for status, response in operation["responses"].items():
                for media_type, media in self._response(response).get("content", {}).items():
                    yield f"{method.upper()} {path} {status} {media_type}", media.get("schema", {})


# Keywords of the 2020-12 vocabularies and the OpenAPI additions to them; any other key of a
# schema object is most likely a typing slip (an unquoted comma or colon in a flow mapping).
_KNOWN_KEYWORDS = {
    "$schema", "$id", "$ref", "$anchor", "$dynamicRef", "$dynamicAnchor", "$defs", "$comment",
    "type", "enum", "const", "multipleOf", "maximum", "exclusiveMaximum", "minimum",
    "exclusiveMinimum", "maxLength", "minLength", "pattern", "maxItems", "minItems",
    "uniqueItems", "maxContains", "minContains", "maxProperties", "minProperties", "required",
    "dependentRequired", "properties", "patternProperties", "additionalProperties",
    "propertyNames", "items", "prefixItems", "contains", "unevaluatedItems",
    "unevaluatedProperties", "allOf", "anyOf", "oneOf", "not", "if", "then", "else",
    "dependentSchemas", "format", "title", "description", "default", "deprecated", "readOnly",
    "writeOnly", "examples", "contentEncoding", "contentMediaType", "contentSchema",
    "discriminator", "xml", "externalDocs", "example",
}
_SCHEMA_MAPS = ("properties", "patternProperties", "$defs", "dependentSchemas")
_SCHEMA_LISTS = ("allOf", "anyOf", "oneOf", "prefixItems")
_SCHEMA_VALUES = ("items", "additionalProperties", "not", "if", "then", "else", "contains",
                  "propertyNames", "unevaluatedItems", "unevaluatedProperties")


def _unknown_keywords(schema):
    if not isinstance(schema, dict):
        return []
    unknown = [key for key in schema if key not in _KNOWN_KEYWORDS and not key.startswith("x-")]
    for key in _SCHEMA_MAPS:
        for sub in schema.get(key, {}).values():
            unknown += _unknown_keywords(sub)
    for key in _SCHEMA_LISTS:
        for sub in schema.get(key, []):
            unknown += _unknown_keywords(sub)
    for key in _SCHEMA_VALUES:
        unknown += _unknown_keywords(schema.get(key))
    return unknown
