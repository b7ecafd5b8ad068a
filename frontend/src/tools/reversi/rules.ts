// Reversi on an 8 x 8 board, and the model's side of the conversation: the prompt, the move read
// from its answer and the comment that remains.
export type Cell = 0 | 1 | 2; // empty, Black (the player), White (the model)
export const EMPTY: Cell = 0;
export const BLACK: Cell = 1;
export const WHITE: Cell = 2;
export type Board = Cell[][];
export type Move = [number, number];

export const other = (side: Cell): Cell => (side === BLACK ? WHITE : BLACK);

export function startBoard(): Board {
  const b: Board = Array.from({ length: 8 }, () => Array<Cell>(8).fill(EMPTY));
  b[3][3] = WHITE;
  b[3][4] = BLACK;
  b[4][3] = BLACK;
  b[4][4] = WHITE;
  return b;
}

const DIRECTIONS: readonly Move[] = [[-1, -1], [-1, 0], [-1, 1], [0, -1], [0, 1], [1, -1], [1, 0], [1, 1]];
const onBoard = (r: number, c: number) => r >= 0 && r < 8 && c >= 0 && c < 8;

// The discs a move at (r, c) would turn, in every direction.
export function flipsFor(board: Board, r: number, c: number, side: Cell): Move[] {
  if (!onBoard(r, c) || board[r][c] !== EMPTY) return [];
  const out: Move[] = [];
  const them = other(side);
  for (const [dr, dc] of DIRECTIONS) {
    const run: Move[] = [];
    let y = r + dr;
    let x = c + dc;
    while (onBoard(y, x) && board[y][x] === them) {
      run.push([y, x]);
      y += dr;
      x += dc;
    }
    if (run.length > 0 && onBoard(y, x) && board[y][x] === side) out.push(...run);
  }
  return out;
}

export function legalMoves(board: Board, side: Cell): Move[] {
  const out: Move[] = [];
  for (let r = 0; r < 8; r++) for (let c = 0; c < 8; c++) if (flipsFor(board, r, c, side).length > 0) out.push([r, c]);
  return out;
}

export const isLegal = (moves: readonly Move[], r: number, c: number) => moves.some(([y, x]) => y === r && x === c);

// A new board with the disc placed and its runs turned; the same board for an illegal move.
export function play(board: Board, r: number, c: number, side: Cell): Board {
  const flips = flipsFor(board, r, c, side);
  if (flips.length === 0) return board;
  const next = board.map((row) => [...row]);
  next[r][c] = side;
  for (const [y, x] of flips) next[y][x] = side;
  return next;
}

export function count(board: Board): { black: number; white: number } {
  let black = 0;
  let white = 0;
  for (const row of board)
    for (const v of row) {
      if (v === BLACK) black++;
      else if (v === WHITE) white++;
    }
  return { black, white };
}

export const movesText = (moves: readonly Move[]) => moves.map(([r, c]) => `${r},${c}`).join(' | ');

export function buildPrompt(moves: readonly Move[], aiLang: string): string {
  return [
    `We're playing casual Reversi just for fun. Your valid moves: ${movesText(moves)}.`,
    'Pick any move you like — DO NOT analyze deeply, DO NOT enumerate options, just answer fast (2 seconds).',
    'Reply with EXACTLY two lines:',
    'Line 1: row,col',
    `Line 2: one short playful comment (${aiLang})`,
  ].join('\n');
}

const PAIR = /(\d)\s*,\s*(\d)/g;

// The last pair in the answer that is a legal move; null when none is.
export function parseMove(answer: string, moves: readonly Move[]): Move | null {
  const pairs = [...answer.matchAll(PAIR)].map((m): Move => [Number(m[1]), Number(m[2])]);
  for (let i = pairs.length - 1; i >= 0; i--) if (isLegal(moves, pairs[i][0], pairs[i][1])) return pairs[i];
  return null;
}

export function commentOf(answer: string): string {
  return answer
    .replace(PAIR, '')
    .replace(/^\s*[.\-:]\s*/, '')
    .trim();
}
