import type { DirectoryEntry, ModelDirectory } from '../../bridge/types';

type Row = [name: string, region: 'cn' | 'global', url: string, baseUrl: string, anthropicUrl: string, modelId: string, modelIds?: string[]];
const entry = ([name, region, url, baseUrl, anthropicUrl, modelId, modelIds]: Row): DirectoryEntry => ({
  name,
  url,
  baseUrl,
  anthropicUrl,
  modelId,
  ...(modelIds ? { modelIds } : {}),
  region,
});

const MINIMAX = ['MiniMax-M3', 'MiniMax-M2.7'];

export const builtinProviders: DirectoryEntry[] = (
  [
    ['Xiaomi 小米', 'cn', 'https://platform.xiaomimimo.com', 'https://api.xiaomimimo.com/v1', 'https://api.xiaomimimo.com/anthropic', 'mimo-v2.5-pro'],
    ['DeepSeek', 'cn', 'https://platform.deepseek.com', 'https://api.deepseek.com', 'https://api.deepseek.com/anthropic', 'deepseek-v4-pro', ['deepseek-v4-pro', 'deepseek-v4-flash']],
    ['MiniMax EN', 'global', 'https://www.minimax.io', 'https://api.minimax.io/v1', 'https://api.minimax.io/anthropic', 'MiniMax-M3', MINIMAX],
    ['MiniMax CN', 'cn', 'https://www.minimaxi.com', 'https://api.minimaxi.com/v1', 'https://api.minimaxi.com/anthropic', 'MiniMax-M3', MINIMAX],
    ['GLM 智谱', 'cn', 'https://bigmodel.cn', 'https://open.bigmodel.cn/api/coding/paas/v4', 'https://open.bigmodel.cn/api/anthropic', 'glm-5.2'],
    ['Z.ai', 'global', 'https://z.ai', 'https://api.z.ai/api/coding/paas/v4', 'https://api.z.ai/api/anthropic', 'glm-5.2'],
    ['Kimi 月之暗面', 'cn', 'https://platform.moonshot.cn', 'https://api.moonshot.cn/v1', 'https://api.moonshot.cn/anthropic', 'kimi-k2.7-code'],
    ['Kimi Global', 'global', 'https://platform.moonshot.ai', 'https://api.moonshot.ai/v1', 'https://api.moonshot.ai/anthropic', 'kimi-k2.7-code'],
    ['OpenAI', 'global', 'https://platform.openai.com', 'https://api.openai.com/v1', '', 'gpt-4o'],
    ['Google Gemini', 'global', 'https://aistudio.google.com', 'https://generativelanguage.googleapis.com/v1beta/openai', '', ''],
    ['Volcengine 火山引擎', 'cn', 'https://www.volcengine.com', 'https://ark.cn-beijing.volces.com/api/coding/v3', 'https://ark.cn-beijing.volces.com/api/coding', '',
      ['ark-code-latest', 'doubao-seed-code', 'doubao-seed-2.0-code', 'doubao-seed-2.0-pro', 'doubao-seed-2.0-lite', 'minimax-m2.7', 'kimi-k2.6', 'deepseek-v4-pro', 'deepseek-v4-flash', 'minimax-m3', 'glm-5.2', 'kimi-k2.7-code']],
    ['ERNIE 百度千帆', 'cn', 'https://cloud.baidu.com/product/qianfan', 'https://qianfan.baidubce.com/v2/coding', 'https://qianfan.baidubce.com/anthropic/coding', 'kimi-k2.5',
      ['kimi-k2.5', 'deepseek-v3.2', 'glm-5', 'minimax-m2.5', 'ernie-4.5-turbo-20260402', 'deepseek-v4-pro', 'deepseek-v4-flash', 'glm-5.1']],
    ['Qwen 阿里百炼', 'cn', 'https://bailian.console.aliyun.com', 'https://dashscope.aliyuncs.com/compatible-mode/v1', 'https://dashscope.aliyuncs.com/apps/anthropic', 'qwen3.7-plus',
      ['qwen3.7-plus', 'qwen3.7-max', 'qwen3.6-plus', 'qwen3.6-flash', 'deepseek-v4-pro', 'deepseek-v4-flash', 'deepseek-v3.2', 'kimi-k2.7-code', 'kimi-k2.6', 'kimi-k2.5', 'glm-5.2', 'glm-5.1', 'glm-5', 'MiniMax-M2.5']],
    ['Anthropic', 'global', 'https://console.anthropic.com', '', 'https://api.anthropic.com', 'claude-opus-4-8'],
    ['xAI Grok', 'global', 'https://console.x.ai', 'https://api.x.ai/v1', '', ''],
    ['Hunyuan 腾讯混元', 'cn', 'https://cloud.tencent.com/product/hunyuan', 'https://api.hunyuan.cloud.tencent.com/plan/v3', 'https://api.hunyuan.cloud.tencent.com/plan/anthropic', 'tc-code-latest',
      ['tc-code-latest', 'deepseek-v4-flash-202605', 'deepseek-v4-pro-202606', 'minimax-m2.5', 'minimax-m2.7', 'glm-5', 'glm-5.1', 'kimi-k2.5']],
    ['Meta AI', 'global', 'https://llama.developer.meta.com', '', '', ''],
    ['Perplexity', 'global', 'https://www.perplexity.ai', 'https://api.perplexity.ai', '', ''],
    ['Stepfun 阶跃星辰', 'cn', 'https://platform.stepfun.com', 'https://api.stepfun.com/v1', 'https://api.stepfun.com', 'step-3.5-flash-2603', ['step-3.5-flash-2603', 'step-3.5-flash']],
    ['Mistral AI', 'global', 'https://console.mistral.ai', 'https://api.mistral.ai/v1', '', ''],
    ['Cohere', 'global', 'https://dashboard.cohere.com', 'https://api.cohere.ai/compatibility/v1', '', ''],
    ['Groq', 'global', 'https://console.groq.com', 'https://api.groq.com/openai/v1', '', ''],
    ['Together AI', 'global', 'https://www.together.ai', 'https://api.together.xyz/v1', '', ''],
    ['NVIDIA', 'global', 'https://build.nvidia.com', 'https://integrate.api.nvidia.com/v1', '', ''],
    ['Agnes AI', 'global', 'https://agnes-ai.com', 'https://api.agnes-ai.com/v1', '', 'agnes-2.0-flash'],
  ] as Row[]
).map(entry);

export const builtinRelays: DirectoryEntry[] = (
  [
    ['OpenRouter', 'global', 'https://openrouter.ai', 'https://api.openrouter.ai/api/v1', '', ''],
    ['WorldRouter', 'global', 'https://worldrouter.ai', 'https://api.worldrouter.ai/v1', 'https://api.worldrouter.ai', ''],
    ['b-ai.link', 'global', 'https://b-ai.link', 'https://api.b-ai.link/v1', '', ''],
  ] as Row[]
).map(entry);

export const builtinDirectory: ModelDirectory = { providers: builtinProviders, relays: builtinRelays };
