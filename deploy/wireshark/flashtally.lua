-- flashtally's SOME/IP payloads for Wireshark and tshark: the statistics service's reply, the answers of the DID
-- services, their negative response and the requests' arguments, every field with its value.
--
-- Wireshark's SOME/IP dissector hands a message's payload to the dissector registered for its message id (service
-- id and method id) in its table "someip.messageid"; this file registers one for each method of the services below,
-- with the ids of deploy/flashtally_com.json. The field names are those of the README: someip.payload.flashtally.*.
--
-- Loaded from a Lua plugin folder (the package installs it in Wireshark's global one) or with
-- -X lua_script:flashtally.lua, as tshark.sh does; loaded twice, the second load does nothing.
--
-- A new DID is one entry in `dids` below: its service id and a function that reads its answer.

if flashtally_payloads_registered then
    return
end
flashtally_payloads_registered = true

local flashtally = Proto("flashtally", "flashtally SOME/IP payload")

local prefix = "someip.payload.flashtally."
local function uint8(name, label) return ProtoField.uint8(prefix .. name, label, base.DEC) end
local function uint64(name, label) return ProtoField.uint64(prefix .. name, label, base.DEC) end
local function text(name, label) return ProtoField.string(prefix .. name, label, base.UNICODE) end

local fields = {
    statistics_key = text("statistics.key", "Key"),
    statistics_app_name = text("statistics.app_name", "Application"),
    statistics_session_read = uint64("statistics.session_read", "Session reads"),
    statistics_session_write = uint64("statistics.session_write", "Session writes"),
    statistics_session_setvalue = uint64("statistics.session_setvalue", "Session set-value operations"),
    statistics_total_read = uint64("statistics.total_read", "Total reads"),
    statistics_total_write = uint64("statistics.total_write", "Total writes"),
    statistics_total_setvalue = uint64("statistics.total_setvalue", "Total set-value operations"),
    statistics_soft_limit = uint64("statistics.soft_limit", "Annual soft limit"),
    statistics_hard_limit = uint64("statistics.hard_limit", "Annual hard limit"),
    entry_count = uint8("17f0.entry_count", "Entry count"),
    scid = uint64("17f0.scid", "SCID"),
    acc_soft_budget = uint64("17f0.acc_soft_budget", "Accumulated soft budget"),
    total_writes = uint64("17f0.total_writes", "Total writes"),
    session_writes = uint64("17f0.session_writes", "Session writes"),
    budget_exceeded = uint8("17f2.budget_exceeded", "Budget exceeded"),
    life_time_estimate_a = uint8("17f4.life_time_estimate_a", "Life time estimate A"),
    life_time_estimate_b = uint8("17f4.life_time_estimate_b", "Life time estimate B"),
    pre_eol_info = uint8("17f4.pre_eol_info", "Pre-EOL information"),
    file_system_lifetime_written_kib = uint64("17f4.file_system_lifetime_written_kib",
                                              "File system lifetime writes (KiB)"),
    device_written_since_boot_kib = uint64("17f4.device_written_since_boot_kib", "Device writes since boot (KiB)"),
    response_code = uint8("uds.response_code", "UDS response code"),
    request_key = text("request.key", "Key"),
    request_value = text("request.value", "Value"),
}
local field_list = {}
for _, field in pairs(fields) do
    field_list[#field_list + 1] = field
end
flashtally.fields = field_list

local truncated = ProtoExpert.new("flashtally.truncated", "Payload shorter than its fields", expert.group.MALFORMED,
                                  expert.severity.ERROR)
local left_over = ProtoExpert.new("flashtally.left_over", "Bytes after the last field", expert.group.MALFORMED,
                                  expert.severity.WARN)
flashtally.experts = { truncated, left_over }

local response_code_names = {
    [0x10] = "generalReject", [0x11] = "serviceNotSupported", [0x12] = "subFunctionNotSupported",
    [0x13] = "incorrectMessageLengthOrInvalidFormat", [0x14] = "responseTooLong", [0x22] = "conditionsNotCorrect",
    [0x31] = "requestOutOfRange", [0x33] = "securityAccessDenied", [0x78] = "requestCorrectlyReceived-ResponsePending",
}

-- Reads the payload front to back; a field beyond its end raises "truncated", which ends the dissection there.
local Reader = {}
Reader.__index = Reader

local function reader(tvb)
    return setmetatable({ tvb = tvb, offset = 0, limit = tvb:len() }, Reader)
end

function Reader:take(length)
    if self.offset + length > self.limit then
        error("truncated", 0)
    end
    local range = self.tvb(self.offset, length)
    self.offset = self.offset + length
    return range
end

-- The field's item and its bytes.
function Reader:add(tree, field, length)
    local range = self:take(length)
    return tree:add(field, range), range
end

-- A 32-bit length field, then that many bytes read by `body` into a subtree.
function Reader:sized(tree, label, body)
    local length = self:take(4):uint()
    local start = self.offset
    if start + length > self.limit then
        error("truncated", 0)
    end
    local subtree = tree:add(flashtally, self.tvb(start - 4, length + 4), label)
    local outer_limit = self.limit
    self.limit = start + length
    body(subtree)
    if self.offset ~= self.limit then
        subtree:add_proto_expert_info(left_over)
    end
    self.limit = outer_limit
    self.offset = start + length
    return subtree
end

-- A string: 32-bit length field and the UTF-8 bytes.
function Reader:text(tree, field)
    local length = self:take(4):uint()
    local item = tree:add(field, self:take(length))
    return self.tvb(self.offset - length, length):string(ENC_UTF_8), item
end

function Reader:more()
    return self.offset < self.limit
end

-- The requests' argument map: key and value texts.
local function arguments(payload, tree)
    local count = 0
    payload:sized(tree, "Arguments", function(list)
        while payload:more() do
            local argument = list:add(flashtally, payload.tvb(payload.offset), "Argument")
            local start = payload.offset
            local key = payload:text(argument, fields.request_key)
            local value = payload:text(argument, fields.request_value)
            argument:set_len(payload.offset - start)
            argument:set_text(string.format("Argument: %s = %s", key, value))
            count = count + 1
        end
    end)
    return string.format("request, %d arguments", count)
end

local function statistics_reply(payload, tree)
    local count = 0
    payload:sized(tree, "KVS statistics", function(list)
        while payload:more() do
            count = count + 1
            local entry = list:add(flashtally, payload.tvb(payload.offset), "Application")
            local start = payload.offset
            local key = payload:text(entry, fields.statistics_key)
            local name = key
            payload:sized(entry, "KVS I/O statistics", function(stat)
                name = payload:text(stat, fields.statistics_app_name)
                for _, counter in ipairs({ "session_read", "session_write", "session_setvalue", "total_read",
                                           "total_write", "total_setvalue", "soft_limit", "hard_limit" }) do
                    payload:add(stat, fields["statistics_" .. counter], 8)
                end
            end)
            entry:set_len(payload.offset - start)
            entry:set_text(string.format("Application %d: %s (key %s)", count, name, key))
        end
    end)
    return string.format("%d applications", count)
end

local function answer_17f0(payload, tree)
    local count = 0
    payload:sized(tree, "Entry count", function(subtree)
        local _, range = payload:add(subtree, fields.entry_count, 1)
        count = range:uint()
    end)
    local shown = 0
    payload:sized(tree, "Entries", function(list)
        while payload:more() do
            shown = shown + 1
            local length = math.min(32, payload.limit - payload.offset)
            local entry = list:add(flashtally, payload.tvb(payload.offset, length), "Entry")
            local _, scid = payload:add(entry, fields.scid, 8)
            for _, field in ipairs({ fields.acc_soft_budget, fields.total_writes, fields.session_writes }) do
                payload:add(entry, field, 8)
            end
            entry:set_text(string.format("Entry %d: SCID %s", shown, tostring(scid:uint64())))
        end
    end)
    return string.format("%d entries", count)
end

local function answer_17f2(payload, tree)
    local item, range = payload:add(tree, fields.budget_exceeded, 1)
    local exceeded = range:uint()
    item:append_text(exceeded == 1 and " (yes)" or " (no)")
    return exceeded == 1 and "budget exceeded" or "no budget exceeded"
end

local function answer_17f4(payload, tree)
    for _, field in ipairs({ fields.life_time_estimate_a, fields.life_time_estimate_b, fields.pre_eol_info }) do
        payload:add(tree, field, 1)
    end
    payload:add(tree, fields.file_system_lifetime_written_kib, 8)
    payload:add(tree, fields.device_written_since_boot_kib, 8)
    return "device wear"
end

-- UDSServiceFailed: the response code in a struct with a 32-bit length field.
local function negative_response(payload, tree)
    local code
    payload:sized(tree, "UDSServiceFailed", function(subtree)
        local item, range = payload:add(subtree, fields.response_code, 1)
        code = range:uint()
        item:append_text(string.format(" (%s)", response_code_names[code] or "unknown"))
    end)
    return string.format("negative response 0x%02X", code)
end

-- Message types of SOME/IP.
local request, response, error_response = 0x00, 0x80, 0x81

-- The methods of the DID services: Cancel and Read.
local cancel_method, read_method = 0x0001, 0x0002

-- One entry per DID: its service id and what reads its answer.
local dids = {
    { service = 0x17F0, answer = answer_17f0 },
    { service = 0x17F2, answer = answer_17f2 },
    { service = 0x17F4, answer = answer_17f4 },
}

-- Message id -> message type -> what reads that payload.
local readers = { [0x53540001] = { [response] = statistics_reply } }
for _, did in ipairs(dids) do
    readers[did.service * 0x10000 + cancel_method] = { [request] = arguments, [error_response] = negative_response }
    readers[did.service * 0x10000 + read_method] =
        { [request] = arguments, [response] = did.answer, [error_response] = negative_response }
end

-- The last value of a field in the packet so far: the SOME/IP header of the message whose payload this is, as a
-- segment may hold several messages.
local service_id_field = Field.new("someip.serviceid")
local method_id_field = Field.new("someip.methodid")
local message_type_field = Field.new("someip.messagetype")
local function current(field)
    local values = { field() }
    local last = values[#values]
    return last and last.value or nil
end

function flashtally.dissector(tvb, pinfo, tree)
    local service, method = current(service_id_field), current(method_id_field)
    local by_type = service and method and readers[service * 0x10000 + method]
    local read = by_type and by_type[current(message_type_field)]
    if read == nil then
        -- Not one of ours (an acknowledgement, say): the SOME/IP dissector shows the bytes.
        return 0
    end
    local payload_tree = tree:add(flashtally, tvb())
    local payload = reader(tvb)
    local ok, summary = pcall(read, payload, payload_tree)
    if not ok then
        if summary ~= "truncated" then
            error(summary)
        end
        payload_tree:add_proto_expert_info(truncated)
    else
        payload_tree:append_text(": " .. summary)
        if payload.offset < tvb:len() then
            payload_tree:add_proto_expert_info(left_over)
        end
    end
    return tvb:len()
end

local message_ids = DissectorTable.get("someip.messageid")
for message_id in pairs(readers) do
    message_ids:add(message_id, flashtally)
end
