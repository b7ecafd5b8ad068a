// The Reversi page: the player is Black, the chosen model plays White through its Chat
// Completions endpoint, streamed. Everything the model writes is put into the page as text.
import { readChatChunk, readSseLines, type StreamedAnswer } from '../shared/sse';
import {
  APP_TITLE,
  appLocaleOf,
  byId,
  chatCompletionsUrl,
  DEFAULT_CONFIG,
  errorMessage,
  isTimeout,
  keyState,
  languageCode,
  mergeConfig,
  providerOf,
  SITE,
  stripThink,
  trimUrl,
  toolGlobals,
  hasEndpoint,
  noModelReason,
  wireTitleBar,
} from '../shared/toolRules';
import { BLACK, buildPrompt, commentOf, count, EMPTY, isLegal, legalMoves, other, parseMove, play, startBoard, WHITE, type Board, type Cell, type Move } from './rules';
import { textsFor } from './texts';

export const MODEL_DELAY_MS = 400;
export const REQUEST_LIMIT_MS = 60000;

const config = mergeConfig({ ...DEFAULT_CONFIG }, toolGlobals().__MODEL_CONFIG__);
const appLocale = appLocaleOf(config, toolGlobals().__APP_LOCALE__);
const code = languageCode(appLocale, navigator.language);
const texts = textsFor(code);

let board: Board = startBoard();
let toMove: Cell = BLACK;
let running = true;
let thinking = false;
// Raised by every new game: an answer for an older game is dropped.
let game = 0;
let inFlight: AbortController | null = null;

const boardEl = byId('board');
const turnEl = byId('turn');
const chatEl = byId('chat');

function setTurn(text: string, tone = ''): void {
  turnEl.textContent = text;
  turnEl.className = `turn ${tone}`;
}

function draw(): void {
  const moves = running && toMove === BLACK && !thinking ? legalMoves(board, BLACK) : [];
  boardEl.replaceChildren(
    ...board.flatMap((row, r) =>
      row.map((v, c) => {
        const cell = document.createElement('button');
        cell.type = 'button';
        cell.className = 'cell';
        cell.dataset.row = String(r);
        cell.dataset.col = String(c);
        if (isLegal(moves, r, c)) cell.classList.add('legal');
        if (v !== EMPTY) {
          const disc = document.createElement('span');
          disc.className = `disc ${v === BLACK ? 'black' : 'white'}`;
          cell.appendChild(disc);
        }
        cell.addEventListener('click', () => playerMove(r, c));
        return cell;
      }),
    ),
  );
  boardEl.dataset.black = String(count(board).black);
  boardEl.dataset.white = String(count(board).white);
  if (running) setTurn(thinking ? texts.aiThinking : toMove === BLACK ? texts.yourTurn : '');
}

function bubble(text: string, tone = ''): void {
  const b = document.createElement('div');
  b.className = `bubble ${tone}`;
  b.textContent = text;
  chatEl.appendChild(b);
  chatEl.scrollTop = chatEl.scrollHeight;
}

function endGame(): void {
  running = false;
  const { black, white } = count(board);
  if (black > white) setTurn(texts.youWin, 'win');
  else if (white > black) setTurn(texts.aiWins, 'lose');
  else setTurn(texts.draw, 'draw');
  draw();
}

function handTo(side: Cell): void {
  const next = legalMoves(board, side).length > 0 ? side : legalMoves(board, other(side)).length > 0 ? other(side) : null;
  if (next === null) return endGame();
  toMove = next;
  if (next === WHITE) {
    thinking = true;
    draw();
    const mine = game;
    window.setTimeout(() => mine === game && void modelMove(), MODEL_DELAY_MS);
  } else draw();
}

function playerMove(r: number, c: number): void {
  if (!running || toMove !== BLACK || thinking) return;
  if (!isLegal(legalMoves(board, BLACK), r, c)) return;
  board = play(board, r, c, BLACK);
  draw();
  handTo(WHITE);
}

async function askModel(moves: Move[], signal: AbortSignal): Promise<{ answer: string; fromReasoning: boolean }> {
  if (!hasEndpoint(config)) throw new Error(noModelReason(code));
  const res = await fetch(chatCompletionsUrl(config), {
    method: 'POST',
    signal,
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${config.apiKey}`,
      'HTTP-Referer': SITE,
      'X-Title': APP_TITLE,
    },
    body: JSON.stringify({
      model: config.model,
      messages: [{ role: 'user', content: buildPrompt(moves, texts.aiLang) }],
      max_tokens: 1024,
      temperature: 0.9,
      stream: true,
    }),
  });
  if (!res.ok) throw new Error(`API ${res.status}`);
  const area = document.createElement('div');
  area.className = 'thinking-area';
  area.textContent = texts.aiThinking;
  chatEl.appendChild(area);
  const got: StreamedAnswer = { content: '', reasoning: '' };
  try {
    if (res.body)
      await readSseLines(res.body, (data) => {
        if (readChatChunk(data, got)) {
          area.textContent = got.reasoning.replace(/\s+/g, ' ').trim();
          area.scrollTop = area.scrollHeight;
          chatEl.scrollTop = chatEl.scrollHeight;
        }
      });
  } finally {
    area.remove();
  }
  const visible = stripThink(got.content).trim();
  const answer = visible || stripThink(got.reasoning).trim();
  if (!answer) throw new Error('Empty response');
  return { answer, fromReasoning: !got.content.trim() && !!got.reasoning.trim() };
}

async function modelMove(): Promise<void> {
  const moves = legalMoves(board, WHITE);
  if (moves.length === 0) {
    thinking = false;
    return handTo(BLACK);
  }
  const mine = game;
  const controller = new AbortController();
  inFlight = controller;
  const limit = window.setTimeout(() => controller.abort(new DOMException('timed out', 'TimeoutError')), REQUEST_LIMIT_MS);
  try {
    const { answer, fromReasoning } = await askModel(moves, controller.signal);
    if (mine !== game) return;
    const [r, c] = parseMove(answer, moves) ?? moves[Math.floor(Math.random() * moves.length)];
    board = play(board, r, c, WHITE);
    thinking = false;
    draw();
    if (!fromReasoning) {
      const comment = commentOf(answer);
      if (comment) bubble(comment);
    }
    handTo(BLACK);
  } catch (e) {
    if (mine !== game) return;
    thinking = false;
    const reason = isTimeout(e)
      ? appLocale.startsWith('zh')
        ? '思考超时,请重试或换更快的模型'
        : 'thinking timed out — try again or pick a faster model'
      : errorMessage(e);
    bubble(`⚠ ${texts.disconnected}: ${reason}`, 'warn');
    draw();
    setTurn(texts.disconnected, 'lose');
  } finally {
    window.clearTimeout(limit);
    if (inFlight === controller) inFlight = null;
  }
}

function newGame(): void {
  game += 1;
  inFlight?.abort();
  inFlight = null;
  chatEl.replaceChildren();
  setTurn('');
  board = startBoard();
  toMove = BLACK;
  running = true;
  thinking = false;
  draw();
}

function header(): void {
  const provider = providerOf(config.baseUrl);
  const name = config.name || config.model || 'AI';
  byId('model-name').textContent = provider ? `${name} (${provider})` : name;
  byId('info-model').textContent = config.model || '-';
  byId('info-protocol').textContent = (config.protocol || 'openai').toUpperCase();
  byId('info-endpoint').textContent = trimUrl(config.protocol === 'anthropic' ? config.anthropicUrl : config.baseUrl) || '-';
  byId('info-key').textContent = keyState(config.apiKey);
}

wireTitleBar(document.getElementById('minimize'), document.getElementById('close'));
const newGameButton = byId('new-game');
newGameButton.textContent = texts.newGame;
newGameButton.addEventListener('click', newGame);
header();
draw();
