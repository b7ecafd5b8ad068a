// Lists the models of an OpenAI-compatible server with the official SDK and prints their ids as
// one JSON array: node list_models.mjs <base URL>
import OpenAI from 'openai';

const client = new OpenAI({ baseURL: process.argv[2], apiKey: 'none', maxRetries: 0, timeout: 20000 });
const ids = [];
for await (const model of client.models.list()) ids.push(model.id);
console.log(JSON.stringify(ids));
