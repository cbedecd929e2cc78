"""The board's contract, contract/k6300.json, read with Python's json module:
the ROM region and record layout, the agent's port and community with its
limits, the host settings' defaults and the MIB's OIDs."""

import json
import os

_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "contract", "k6300.json")
with open(_FILE) as _f:
    FACTS = json.load(_f)

ROM_BASE = int(FACTS["rom"]["base"], 16)
ROM_SIZE = int(FACTS["rom"]["size"], 16)
ROM_END = ROM_BASE + ROM_SIZE
RECORD_SIZE = FACTS["rom"]["record_size"]
NAME_FIELD = FACTS["rom"]["name_field"]
NAME_MAX = FACTS["rom"]["name_max"]

AGENT_PORT = FACTS["agent"]["port"]
COMMUNITY = FACTS["agent"]["community"]
COMMUNITY_MAX = FACTS["agent"]["community_max"]
VALUE_MAX = FACTS["agent"]["value_max"]

BIND = FACTS["host"]["bind"]
PORT_OFFSET = FACTS["host"]["port_offset"]
DEFAULT_PORT = FACTS["host"]["default_port"]
TRACE_LEDS = FACTS["host"]["trace_leds"]
TCPSERVER_PASSES = FACTS["host"]["tcpserver_passes"]

MIB_SYSTEM = FACTS["mib"]["system"]
MIB_ENTERPRISE = FACTS["mib"]["enterprise"]

WEB_PORT = FACTS["web"]["port"]
WEB_IDLE_SECONDS = FACTS["web"]["idle_seconds"]
