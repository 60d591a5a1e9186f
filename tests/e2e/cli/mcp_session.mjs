// Drives `kestrin-cli --headless --viewer STANDIN mcp` with the official MCP
// client library. Usage: node mcp_session.mjs SDK_DIR KESTRIN_CLI STANDIN
// Exits 0 when every check holds; prints what failed otherwise.
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [sdk, cli, standin] = process.argv.slice(2);
const { Client } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/index.js')).href);
const { StdioClientTransport } = await import(pathToFileURL(path.join(sdk, 'dist/esm/client/stdio.js')).href);
const { LATEST_PROTOCOL_VERSION, SUPPORTED_PROTOCOL_VERSIONS } =
  await import(pathToFileURL(path.join(sdk, 'dist/esm/types.js')).href);

const transport = new StdioClientTransport({
  command: cli,
  args: ['--headless', '--viewer', standin, 'mcp'],
  env: process.env,
  stderr: 'inherit',
});
const client = new Client({ name: 'mcp-e2e', title: 'Kestrin e2e agent', version: '1.0.0' });
await client.connect(transport);

// Initialize: a revision this client knows, our name and capabilities.
assert.equal(client.getServerVersion().name, 'kestrin');
assert.equal(client.getServerVersion().version, '1.2.0');
assert.ok(SUPPORTED_PROTOCOL_VERSIONS.includes(transport._protocolVersion ?? LATEST_PROTOCOL_VERSION));
const caps = client.getServerCapabilities();
assert.ok(caps.tools && caps.prompts && caps.resources);
assert.match(client.getInstructions(), /^Kestrin is a read-only viewer/);

// Tools: 16, catalog tools first; the client compiles every output schema.
const { tools } = await client.listTools();
assert.equal(tools.length, 16);
assert.deepEqual(tools.slice(-2).map((t) => t.name), ['list_operations', 'run_operation']);
// Every input and output schema compiles as it is under Ajv's strict mode,
// in both drafts it offers, without a warning: a client that validates with
// it refuses nothing we advertise. Ajv comes with the client library.
const npm = path.dirname(path.dirname(sdk));
const Ajv = (await import(pathToFileURL(path.join(npm, 'ajv/dist/ajv.js')).href)).default;
const Ajv2020 = (await import(pathToFileURL(path.join(npm, 'ajv/dist/2020.js')).href)).default;
for (const Kind of [Ajv, Ajv2020]) {
  for (const t of tools) {
    for (const key of ['inputSchema', 'outputSchema']) {
      if (!t[key]) continue;
      const said = [];
      const logger = { log: (...a) => said.push(a.join(' ')), warn: (...a) => said.push(a.join(' ')), error: (...a) => said.push(a.join(' ')) };
      const ajv = new Kind({ strict: true, logger });
      assert.doesNotThrow(() => ajv.compile(t[key]), `${t.name} ${key}`);
      assert.deepEqual(said, [], `${t.name} ${key}`);
    }
  }
}
// The bounds stand where the widths were: a session is unsigned, a floor a
// signed 32-bit number, and a value beyond them fails validation.
const findSchema = tools.find((t) => t.name === 'find_elements').inputSchema;
assert.equal(findSchema.properties.session.minimum, 0);
assert.deepEqual([findSchema.properties.floor.minimum, findSchema.properties.floor.maximum], [-2147483648, 2147483647]);
const checkFind = new Ajv({ strict: true }).compile(findSchema);
assert.ok(checkFind({ session: 1, model: 0, floor: -3 }));
assert.ok(!checkFind({ session: -1, model: 0 }));
assert.ok(!checkFind({ session: 1, model: 0, floor: 2147483648 }));
const capture = tools.find((t) => t.name === 'capture');
assert.ok(!(capture.inputSchema.required ?? []).includes('operation'));
// A still, like a capture, is of the last change unless told; stills,
// captures and cutouts can be written to a new bundle instead.
assert.ok(!(tools.find((t) => t.name === 'render_still').inputSchema.required ?? []).includes('operation'));
for (const name of ['capture', 'cutout', 'get_job'])
  assert.deepEqual(['artifact_root', 'output'].map((k) => tools.find((t) => t.name === name).inputSchema.properties[k].type),
    ['string', 'string'], name);

// A read-only tool: shaped reply without diagnostics, naming the back-end.
const state = await client.callTool({ name: 'get_state', arguments: {} });
assert.equal(state.isError, false);
assert.equal(state.structuredContent.backend, 'headless');
assert.equal(state.structuredContent.result.session, 7);
assert.ok(!('diagnostics' in state.structuredContent.result));

// A change waits until settled, and capture then defaults to it.
const open = await client.callTool({ name: 'open_file', arguments: { path: '/tmp/a.bimx', target: null } });
assert.equal(open.isError, false, JSON.stringify(open));
assert.equal(open.structuredContent.wait.result.status, 'settled');
const shot = await client.callTool({ name: 'capture', arguments: {} });
assert.equal(shot.isError, false, JSON.stringify(shot));
assert.equal(shot.content[1].type, 'image');
assert.equal(shot.content[1].mimeType, 'image/png');
assert.ok(!('png_base64' in shot.structuredContent.result));

// The same capture written to a new bundle instead, never over another.
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-bundle-'));
const saved = await client.callTool({ name: 'capture', arguments: { artifact_root: root, output: 'shot' } });
assert.equal(saved.isError, false, JSON.stringify(saved));
assert.equal(saved.content.length, 1, 'no image inline once written');
assert.equal(saved.structuredContent.result.artifact_bundle, path.join(fs.realpathSync(root), 'shot'));
assert.ok(fs.existsSync(path.join(root, 'shot', 'frame.png')) && fs.existsSync(path.join(root, 'shot', 'complete.json')));
const twice = await client.callTool({ name: 'capture', arguments: { artifact_root: root, output: 'shot' } });
assert.equal(twice.isError, true);
assert.match(twice.structuredContent.error.detail, /^Cannot create new capture bundle \(existing files are never overwritten\)/);
const half = await client.callTool({ name: 'capture', arguments: { artifact_root: root } });
assert.equal(half.structuredContent.error.detail, 'PNG output requires both artifact_root and output, as texts');
fs.rmSync(root, { recursive: true, force: true });

// Argument errors are tool errors, not protocol errors.
const bad = await client.callTool({ name: 'run_operation', arguments: { operation: 'nope' } });
assert.equal(bad.isError, true);
assert.equal(bad.structuredContent.error.code, 'unknown_operation');
await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /Unknown Kestrin tool/);

// Prompts and resources.
const prompts = await client.listPrompts();
assert.equal(prompts.prompts.length, 4);
const p = await client.getPrompt({ name: 'measure_on_plan', arguments: { what: 'the hall' } });
assert.match(p.messages[0].content.text, /^Measure on a Kestrin drawing: the hall\n1\. /);
await assert.rejects(client.getPrompt({ name: 'describe_project', arguments: {} }), /Unknown prompt or missing argument/);
const res = await client.listResources();
assert.deepEqual(res.resources.map((r) => r.uri), ['kestrin://state', 'kestrin://operations']);
const ops = await client.readResource({ uri: 'kestrin://operations' });
assert.equal(JSON.parse(ops.contents[0].text).operations.length, 44);
const one = await client.readResource({ uri: 'kestrin://operation/state' });
assert.equal(JSON.parse(one.contents[0].text).tool, 'get_state');
await assert.rejects(client.readResource({ uri: 'kestrin://operation/get_state' }), /No Kestrin resource kestrin:\/\/operation\/get_state/);

// The viewer's own transport error (null revision) and a viewer that dies
// mid-request both come back as well-formed tool errors.
const stalled = await client.callTool({ name: 'get_element', arguments: { session: 7, model: 0, element: 'guid-1' } });
assert.equal(stalled.isError, true, JSON.stringify(stalled));
assert.equal(stalled.structuredContent.error.code, 'transport');
assert.equal(stalled.structuredContent.revision, null);
const died = await client.callTool({ name: 'find_elements', arguments: { session: 7, model: 0 } });
assert.equal(died.isError, true, JSON.stringify(died));
assert.equal(died.structuredContent.error.code, 'transport_unknown_outcome');
assert.equal(died.structuredContent.backend, 'headless');

await client.close();
console.log('mcp session ok');
