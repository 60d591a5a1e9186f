// The yardstick of the MCP bench: a bare MCP server on stdio built with the
// official SDK, with one tool that echoes its text.
// Usage: node bare_server.mjs SDK_DIR
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const sdk = path.resolve(process.argv[2]);
// zod as the SDK itself finds it.
const zodEntry = createRequire(path.join(sdk, 'package.json')).resolve('zod');
const { McpServer } = await import(pathToFileURL(path.join(sdk, 'dist/esm/server/mcp.js')).href);
const { StdioServerTransport } = await import(pathToFileURL(path.join(sdk, 'dist/esm/server/stdio.js')).href);
const { z } = await import(pathToFileURL(zodEntry).href);

const server = new McpServer({ name: 'bare-echo', version: '1.0.0' });
server.registerTool('echo', { description: 'Echo the text back', inputSchema: { text: z.string() } },
  async ({ text }) => ({ content: [{ type: 'text', text }] }));
await server.connect(new StdioServerTransport());
