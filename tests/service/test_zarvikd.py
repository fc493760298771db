"""zarvikd end to end: simulators on pseudo-terminals behind links the test owns, the service
started on them, driven over HTTP. ZARVIKD, ZARVIK_SIM and ZARVIK_LIBRARY name the programs."""

from __future__ import annotations

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path
from typing import Iterator

import jsonschema
import pytest

READ_TOKEN = "read-token-0123456789"
CONTROL_TOKEN = "control-token-0123456789"
OPENAPI = json.loads((Path(__file__).parents[2] / "apps/zarvikd/openapi.json").read_text(encoding="utf-8"))


class Simulator:
    """zarvik-sim with its keypad console, served on the pseudo-terminal LINK points to."""

    def __init__(self, link: Path, *extra: str, flow: str = "2") -> None:
        self.process = subprocess.Popen([os.environ["ZARVIK_SIM"], "--console", "--addresses", "1", "--flow", flow,
                                         *extra],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        pty = self.process.stdout.readline().strip()
        assert pty.startswith("/dev/"), pty
        link.unlink(missing_ok=True)
        link.symlink_to(pty)

    def command(self, line: str) -> str:
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stop(self, how: int = signal.SIGTERM) -> None:
        self.process.send_signal(how)
        self.process.wait()


def write_station(folder: Path, lines: int, limits: dict | None = None) -> Path:
    tokens = folder / "tokens"
    tokens.write_text(f"# test tokens\nread {READ_TOKEN}\ncontrol {CONTROL_TOKEN}\n", encoding="utf-8")
    tokens.chmod(0o600)
    service = {"listen": "127.0.0.1:0", "tokens": str(tokens), "journal": {"path": str(folder / "sales.db")},
               **({"limits": limits} if limits else {})}
    station = {"name": "АЗС 7", "service": service,
               "lines": [{"line": n, "device": str(folder / f"line{n}"), "timeouts": {"responseMs": 100},
                          "dispensers": [{"number": 1, "nozzles": 3, "nozzleNames": ["АИ-92", "АИ-95", "ДТ"]},
                                         {"number": 2, "nozzles": 2, "name": "ТРК 2"}]} for n in range(1, lines + 1)]}
    path = folder / "station.json"
    path.write_text(json.dumps(station, ensure_ascii=False), encoding="utf-8")
    return path


class Service:
    """zarvikd on the station file; its log is collected, the port read from it."""

    def __init__(self, station: Path) -> None:
        page = ["--ui-dir", os.environ["ZARVIKD_UI"]] if "ZARVIKD_UI" in os.environ else []
        self.process = subprocess.Popen([os.environ["ZARVIKD"], "--station", str(station), "--library",
                                         os.environ["ZARVIK_LIBRARY"], *page], stderr=subprocess.PIPE, text=True)
        self.log: list[str] = []
        listening = threading.Event()
        self.port = 0

        def collect() -> None:
            for line in self.process.stderr:
                self.log.append(line)
                if match := re.search(r"listening on http://127\.0\.0\.1:(\d+)", line):
                    self.port = int(match.group(1))
                    listening.set()

        threading.Thread(target=collect, daemon=True).start()
        assert listening.wait(20), "".join(self.log)

    def request(self, path: str, method: str = "GET", headers: dict | None = None,
                body: bytes | None = None) -> tuple[int, dict]:
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        connection.request(method, path, body, headers={"Authorization": f"Bearer {READ_TOKEN}"} if headers is None
                           else headers)
        response = connection.getresponse()
        body = json.loads(response.read())
        connection.close()
        check_against_openapi(path, method, response.status, body)
        return response.status, body

    def get(self, path: str) -> dict:
        status, body = self.request(path)
        assert status == 200, body
        return body

    def wait_for(self, path: str, condition, seconds: float = 20) -> dict:
        deadline = time.monotonic() + seconds
        while not condition(body := self.get(path)):
            assert time.monotonic() < deadline, f"{path} never met the condition; last: {body}"
            time.sleep(0.05)
        return body

    def stop(self) -> int:
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(20)


def check_against_openapi(path: str, method: str, status: int, body: dict) -> None:
    """The body validates against the document's schema for the route, method and status
    (an unknown route or method against the Error schema)."""
    operation = None
    # A literal path (/transactions/totals) before a template it also fits (/transactions/{id}).
    for template, item in sorted(OPENAPI["paths"].items(), key=lambda entry: "{" not in entry[0]):
        if re.fullmatch(re.sub(r"\{[^}]+\}", "[^/]*", template), path.split("?")[0]):
            operation = item.get(method.lower())
    if operation is None or str(status) not in operation["responses"]:
        schema = {"$ref": "#/components/schemas/Error"}
    else:
        response = operation["responses"][str(status)]
        if "$ref" in response:
            response = OPENAPI["components"]["responses"][response["$ref"].split("/")[-1]]
        schema = response["content"]["application/json"]["schema"]
    validator = jsonschema.Draft202012Validator({**schema, "components": OPENAPI["components"]})
    errors = [f"{list(e.absolute_path)}: {e.message}" for e in validator.iter_errors(body)]
    assert not errors, f"{method} {path} {status}: {errors}"


@pytest.fixture(scope="module")
def station(tmp_path_factory: pytest.TempPathFactory) -> Iterator[tuple[Service, list[Simulator], Path]]:
    folder = tmp_path_factory.mktemp("station")
    simulators = [Simulator(folder / "line1"), Simulator(folder / "line2")]
    service = Service(write_station(folder, 2))
    try:
        yield service, simulators, folder
    finally:
        assert service.stop() == 0, "".join(service.log)
        for simulator in simulators:
            simulator.stop()


def test_live_state_follows_a_delivery_started_at_the_pump(station) -> None:
    service, simulators, _ = station
    assert service.wait_for("/api/v1/pumps/1/1", lambda p: p["live"])["state"]["kind"] == "idle"
    assert simulators[0].command("deliver 1 2 3") == "ok"
    pouring = service.wait_for("/api/v1/pumps/1/1", lambda p: p["state"]["kind"] == "delivering" and p["volume"])
    assert pouring["nozzle"] == 2 and pouring["live"] and pouring["fault"] is None
    assert pouring["nozzles"][1]["name"] == "АИ-95"
    done = service.wait_for("/api/v1/pumps/1/1", lambda p: p["volume"] == 3.0)
    assert (done["money"], done["price"], done["priceSource"]) == (137.01, 45.67, "derived")
    assert service.get("/api/v1/pumps/1/2")["volume"] is None, "the other dispenser delivered nothing"
    totals = service.get("/api/v1/pumps/1/1/totals")
    assert totals["complete"] and totals["lines"][0]["dispensers"][0]["nozzles"][1]["total"] == 3.0


def test_every_route_answers_as_the_document_says(station) -> None:
    service, _, _ = station
    for route, item in OPENAPI["paths"].items():
        if "application/json" not in item.get("get", {}).get("responses", {}).get("200", {}).get("content", {}):
            continue  # no JSON document to GET (a stream, a POST)
        if "{id}" in route:
            continue  # one sale: test_sales.py
        path = route.replace("{line}", "1").replace("{dispenser}", "1").replace("{address}", "1")
        if any(p.get("required") and p["in"] == "query" for p in item["get"].get("parameters", [])):
            path += "?from=2026-01-01&to=2100-01-01T00:00:00Z"
        service.get(path.replace("{code}", "1010203"))  # validated by request()
    assert service.get("/api/v1/openapi.json") == OPENAPI
    assert service.get("/api/v1/service")["driver"] == "v2.50#Протокол Зенто-М"
    assert service.get("/api/v1/totals")["complete"]
    for schema in OPENAPI["components"]["schemas"].values():
        jsonschema.Draft202012Validator.check_schema(schema)


@pytest.mark.parametrize("method, path, status, code", [
    ("GET", "/api/v1/pump", 404, "not_found"),
    ("GET", "/api/v1/pumps/1/1/", 404, "not_found"),
    ("GET", "/api/v1/pumps/one/1", 400, "bad_request"),
    ("GET", "/api/v1/pumps?dispenser=1", 400, "bad_request"),
    ("GET", "/api/v1/lines/1/dispensers/1/parameters/99999999999", 400, "bad_request"),
    ("GET", "/api/v1/pumps/1/3", 404, "unknown_pump"),
    ("GET", "/api/v1/pumps/3/1/totals", 404, "unknown_pump"),
    ("GET", "/api/v1/lines/3", 404, "unknown_line"),
    ("GET", "/api/v1/lines/1/dispensers/2/tables", 404, "unknown_pump"),
    ("POST", "/api/v1/pumps", 405, "method_not_allowed"),
    ("DELETE", "/api/v1/lines/1/dispensers/1/parameters/5", 405, "method_not_allowed"),
    ("GET", "/api/v1/transactions?state=done", 400, "bad_request"),
    ("GET", "/api/v1/transactions?line=1&line=2", 400, "bad_request"),
    ("GET", "/api/v1/transactions?colour=red", 400, "bad_request"),
    ("GET", "/api/v1/transactions/totals?from=2026-13-01&to=2026-12-31", 400, "bad_request"),
    ("GET", "/api/v1/transactions/totals?from=2026-12-01", 400, "bad_request"),
    ("GET", "/api/v1/transactions?from=2026-02-31", 400, "bad_request"),
    ("GET", "/api/v1/transactions/x1", 400, "bad_request"),
    ("GET", "/api/v1/transactions/999999", 404, "unknown_transaction"),
    ("DELETE", "/api/v1/transactions/1", 405, "method_not_allowed"),
])
def test_bad_requests_get_their_status_and_change_nothing(station, method, path, status, code) -> None:
    service, _, _ = station
    # The line's error counters over a whole cycle around the request. A reply made late by a loaded
    # machine counts there too, so the window is tried three times: a request that reaches the line
    # would spoil every one.
    windows = []
    for _ in range(3):
        seen = service.get("/api/v1/lines/1")["pollCycles"]
        before = service.wait_for("/api/v1/lines/1", lambda line: line["pollCycles"] > seen)
        answered, body = service.request(path, method)
        assert (answered, body["code"]) == (status, code), body
        after = service.wait_for("/api/v1/lines/1", lambda line: line["pollCycles"] > before["pollCycles"])
        windows.append((after["bad"] - before["bad"], after["timeouts"] - before["timeouts"]))
        if windows[-1] == (0, 0):
            return
    raise AssertionError(f"the line's errors grew around every request (bad, timeouts): {windows}")


def test_a_killed_line_is_dead_within_two_cycles_and_recovers_by_itself(station) -> None:
    service, simulators, folder = station
    service.wait_for("/api/v1/lines/2", lambda line: line["health"] == "good")
    simulators[1].stop(signal.SIGKILL)
    (folder / "line2").unlink()  # as a device unplugged: its pseudo-terminal's number may go to another program
    killed_at = service.get("/api/v1/lines/2")["pollCycles"]
    dead = service.wait_for("/api/v1/lines/2", lambda line: line["health"] == "dead")
    assert dead["pollCycles"] <= killed_at + 2, dead
    assert dead["lastFault"] is not None
    pump = service.get("/api/v1/pumps/2/1")
    assert not pump["live"] and pump["fault"]["cause"] and pump["polledAt"] is not None
    assert service.get("/api/v1/pumps/1/1")["live"], "the other line goes on"

    simulators[1] = Simulator(folder / "line2")
    service.wait_for("/api/v1/lines/2", lambda line: line["health"] == "good")
    assert service.wait_for("/api/v1/pumps/2/1", lambda p: p["live"])["fault"] is None


def test_a_token_file_others_can_read_is_refused_at_start(tmp_path: Path) -> None:
    station = write_station(tmp_path, 1)
    (tmp_path / "tokens").chmod(0o644)
    for extra in ([], ["--check-config"]):
        run = subprocess.run([os.environ["ZARVIKD"], "--station", str(station), *extra], capture_output=True,
                             text=True, timeout=20)
        assert run.returncode == 4, run.stderr
        assert "tokens" in run.stderr and "others" in run.stderr, run.stderr


def held_open(port: int) -> socket.socket:
    """A client that sends the start of a request and then nothing."""
    client = socket.create_connection(("127.0.0.1", port), timeout=30)
    client.sendall(b"GET /api/v1/pumps HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    return client


def test_the_servers_limits_answer_with_their_status_and_change_nothing(tmp_path: Path) -> None:
    simulator = Simulator(tmp_path / "line1")
    service = Service(write_station(tmp_path, 1, {"maxConnections": 3, "maxBodyBytes": 1024,
                                                  "maxHeaderBytes": 2048, "clientTimeoutSeconds": 2}))
    try:
        before = service.wait_for("/api/v1/lines/1", lambda line: line["health"] == "good")
        pumps = [service.get(f"/api/v1/pumps/1/{d}")["state"] for d in (1, 2)]
        bearer = {"Authorization": f"Bearer {READ_TOKEN}"}
        for headers, body, status, code in [
            ({}, None, 401, "unauthorized"),
            ({"Authorization": "Bearer wrong-token-0123456789"}, None, 401, "unauthorized"),
            ({"Authorization": f"Basic {READ_TOKEN}"}, None, 401, "unauthorized"),
            (bearer, b"x" * 2048, 413, "payload_too_large"),
            ({**bearer, "X-Padding": "p" * 4096}, None, 431, "headers_too_large"),
        ]:
            answered, reply = service.request("/api/v1/pumps", "POST" if body else "GET", headers, body)
            assert (answered, reply["code"]) == (status, code), reply
        assert service.request("/api/v1/pumps/%zz/1")[1]["code"] == "bad_request"

        slow = held_open(service.port)
        assert service.get("/api/v1/pumps/1/1")["line"] == 1, "others are served meanwhile"
        slow.settimeout(10)
        assert slow.recv(4096) == b"", "a client that stalls is dropped"
        slow.close()

        held = [held_open(service.port) for _ in range(3)]
        answered, reply = service.request("/api/v1/pumps")
        assert (answered, reply["code"]) == (503, "too_many_connections"), reply
        for client in held:
            client.close()
        deadline = time.monotonic() + 10  # the server counts a closed connection out once it sees it close
        while service.request("/api/v1/lines/1")[0] == 503:
            assert time.monotonic() < deadline, "the closed connections still counted"
            time.sleep(0.05)

        after = service.wait_for("/api/v1/lines/1", lambda line: line["pollCycles"] > before["pollCycles"] + 1)
        assert (after["bad"], after["timeouts"]) == (before["bad"], before["timeouts"])
        assert [service.get(f"/api/v1/pumps/1/{d}")["state"] for d in (1, 2)] == pumps
    finally:
        assert service.stop() == 0, "".join(service.log)
        simulator.stop()
