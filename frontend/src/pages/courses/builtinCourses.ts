// The catalogue the page shows until a fetched list is at hand: public learning resources that
// we chose ourselves. No row is sponsored or carries a referral.
export interface Course {
  id: string;
  name: string;
  url: string;
  description?: string;
  category: string;
  lang: 'en' | 'zh';
}

const rowOf =
  (lang: Course['lang'], prefix: string) =>
  (id: string, category: string, name: string, url: string, description: string): Course => ({ id: `${prefix}-${id}`, name, url, description, category, lang });
const en = rowOf('en', 'en');
const zh = rowOf('zh', 'cn');

export const builtinCategoriesEn = ['AI Founders', 'AI Coding', 'Content Creation', 'Prompts & Agents', 'Learning Hubs'];

export const builtinCoursesEn: readonly Course[] = [
  en('free-models', 'AI Coding', 'Free Models through OpenRouter', 'https://vantreel.app/guides/free-models-openrouter', 'Our guide to running coding tools on the free models OpenRouter offers.'),
  en('anthropic-courses', 'AI Coding', 'Anthropic Courses', 'https://github.com/anthropics/courses', 'Notebooks on the API, prompting, evaluations and tool use.'),
  en('dlai-short', 'AI Coding', 'DeepLearning.AI Short Courses', 'https://www.deeplearning.ai/short-courses/', 'One-hour courses on building with language models.'),
  en('fastai', 'AI Coding', 'Practical Deep Learning for Coders', 'https://course.fast.ai/', 'A free, code-first course on deep learning.'),
  en('openai-cookbook', 'AI Coding', 'OpenAI Cookbook', 'https://cookbook.openai.com/', 'Worked examples for common tasks with the OpenAI API.'),
  en('startup-school', 'AI Founders', 'Startup School', 'https://www.startupschool.org/', 'A free online programme on starting a company.'),
  en('yc-library', 'AI Founders', 'YC Startup Library', 'https://www.ycombinator.com/library', 'Essays, talks and videos for founders.'),
  en('ai-canon', 'AI Founders', 'AI Canon', 'https://a16z.com/ai-canon/', 'A reading list from the basics of modern AI to building products on it.'),
  en('llm-bootcamp', 'AI Founders', 'LLM Bootcamp', 'https://fullstackdeeplearning.com/llm-bootcamp/', 'Lectures on shipping products built on language models.'),
  en('genai-everyone', 'Content Creation', 'Generative AI for Everyone', 'https://www.deeplearning.ai/courses/generative-ai-for-everyone/', 'What generative AI can and cannot do for your work.'),
  en('prompting-guide', 'Prompts & Agents', 'Prompt Engineering Guide', 'https://www.promptingguide.ai/', 'Techniques, papers and examples of prompting.'),
  en('hf-agents', 'Prompts & Agents', 'Hugging Face Agents Course', 'https://huggingface.co/learn/agents-course', 'Build and deploy agents, from the basics to frameworks.'),
  en('langchain-academy', 'Prompts & Agents', 'LangChain Academy', 'https://academy.langchain.com/', 'Free courses on agents and LangGraph.'),
  en('hf-learn', 'Learning Hubs', 'Hugging Face Learn', 'https://huggingface.co/learn', 'Courses on NLP, diffusion, audio, agents and more.'),
  en('ml-crash-course', 'Learning Hubs', 'Machine Learning Crash Course', 'https://developers.google.com/machine-learning/crash-course', 'A fast-paced introduction to machine learning.'),
];

export const builtinCategoriesZh = ['AI 创业', 'AI 编程', 'Prompt 与 Agent', '学习平台'];

export const builtinCoursesZh: readonly Course[] = [
  zh('free-models', 'AI 编程', '通过 OpenRouter 使用免费模型', 'https://vantreel.cn/guides/free-models-openrouter', '我们的指南：让编程工具用上 OpenRouter 的免费模型。'),
  zh('genai-beginners', 'AI 编程', '生成式 AI 入门（微软）', 'https://github.com/microsoft/generative-ai-for-beginners', '21 课，从原理到构建应用，附中文翻译。'),
  zh('d2l', 'AI 编程', '动手学深度学习', 'https://zh.d2l.ai/', '可运行代码的深度学习教材。'),
  zh('llm-cookbook', 'AI 编程', '面向开发者的大模型手册', 'https://github.com/datawhalechina/llm-cookbook', 'Datawhale 整理的大模型应用开发课程。'),
  zh('happy-llm', 'AI 编程', '从零开始的大语言模型原理与实践', 'https://github.com/datawhalechina/happy-llm', '从 Transformer 到训练一个小模型。'),
  zh('self-llm', 'AI 编程', '开源大模型食用指南', 'https://github.com/datawhalechina/self-llm', '在 Linux 上部署和微调开源模型。'),
  zh('hf-nlp', 'AI 编程', 'Hugging Face NLP 课程', 'https://huggingface.co/learn/nlp-course/zh-CN', '用 Transformers 库处理自然语言。'),
  zh('aistudio', 'AI 编程', '飞桨 AI Studio 课程', 'https://aistudio.baidu.com/course', '深度学习与大模型的在线课程和实训。'),
  zh('miracleplus', 'AI 创业', '奇绩创坛', 'https://www.miracleplus.com/', '面向早期创业者的公开分享与资料。'),
  zh('prompting-guide', 'Prompt 与 Agent', '提示工程指南', 'https://www.promptingguide.ai/zh', '提示技术、论文与示例。'),
  zh('hf-agents', 'Prompt 与 Agent', 'Hugging Face 智能体课程', 'https://huggingface.co/learn/agents-course/zh-CN', '从基础到框架，构建并部署智能体。'),
  zh('hello-agents', 'Prompt 与 Agent', 'Hello-Agents', 'https://github.com/datawhalechina/hello-agents', '从零开始构建智能体系统的教程。'),
  zh('icourse163', '学习平台', '中国大学 MOOC', 'https://www.icourse163.org/', '高校开放的人工智能与计算机课程。'),
  zh('xuetangx', '学习平台', '学堂在线', 'https://www.xuetangx.com/', '高校慕课平台。'),
  zh('open163', '学习平台', '网易公开课', 'https://open.163.com/', '国内外名校公开课。'),
  zh('bilibili', '学习平台', '哔哩哔哩知识区', 'https://www.bilibili.com/v/knowledge/', '技术讲解与课程视频。'),
  zh('datawhale', '学习平台', 'Datawhale', 'https://www.datawhale.cn/', '开源学习社区与组队学习。'),
  zh('tianchi', '学习平台', '阿里云天池学习', 'https://tianchi.aliyun.com/course', '数据科学与机器学习课程。'),
  zh('modelscope', '学习平台', '魔搭社区', 'https://modelscope.cn/learn', '模型实践教程与学习路径。'),
  zh('heywhale', '学习平台', '和鲸社区', 'https://www.heywhale.com/', '数据科学项目与在线实训。'),
  zh('baai', '学习平台', '智源社区', 'https://hub.baai.ac.cn/', '人工智能研究动态与讲座。'),
  zh('coursera', '学习平台', 'Coursera', 'https://www.coursera.org/zh-CN', '大学与企业开设的在线课程，支持中文界面。'),
];
