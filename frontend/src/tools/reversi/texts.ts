// The page's texts, one row per language code; "aiLang" asks the model to comment in it.
export interface ReversiTexts {
  yourTurn: string;
  aiThinking: string;
  youWin: string;
  aiWins: string;
  draw: string;
  newGame: string;
  disconnected: string;
  aiLang: string;
}

type Row = [string, string, string, string, string, string, string, string];

const ROWS: Record<string, Row> = {
  en: ['Your turn', 'AI is thinking...', 'YOU WIN', 'AI WINS', 'DRAW', 'NEW GAME', 'AI disconnected', 'Reply your comment in English.'],
  zh: ['你的回合', 'AI 思考中...', '你赢了', 'AI 获胜', '平局', '新游戏', 'AI 断开连接', '用中文回复你的评论。'],
  'zh-Hant': ['你的回合', 'AI 思考中...', '你贏了', 'AI 獲勝', '平局', '新遊戲', 'AI 斷開連接', '用繁體中文回覆你的評論。'],
  ja: ['あなたの番', 'AI思考中...', 'あなたの勝ち', 'AIの勝ち', '引き分け', '新規ゲーム', 'AI切断', '日本語でコメントしてください。'],
  ko: ['당신 차례', 'AI 생각중...', '당신 승리', 'AI 승리', '무승부', '새 게임', 'AI 연결 끊김', '한국어로 코멘트 해주세요.'],
  fr: ['Votre tour', "L'IA réfléchit...", 'VOUS GAGNEZ', "L'IA GAGNE", 'ÉGALITÉ', 'NOUVELLE PARTIE', 'IA déconnectée', 'Répondez en français.'],
  de: ['Dein Zug', 'KI denkt nach...', 'DU GEWINNST', 'KI GEWINNT', 'UNENTSCHIEDEN', 'NEUES SPIEL', 'KI getrennt', 'Antworte auf Deutsch.'],
  es: ['Tu turno', 'IA pensando...', 'GANASTE', 'IA GANA', 'EMPATE', 'NUEVO JUEGO', 'IA desconectada', 'Responde en español.'],
  ru: ['Ваш ход', 'ИИ думает...', 'ВЫ ПОБЕДИЛИ', 'ИИ ПОБЕДИЛ', 'НИЧЬЯ', 'НОВАЯ ИГРА', 'ИИ отключён', 'Ответь на русском.'],
  pt: ['Sua vez', 'IA pensando...', 'VOCÊ VENCEU', 'IA VENCEU', 'EMPATE', 'NOVO JOGO', 'IA desconectada', 'Responda em português.'],
  ar: ['دورك', 'الذكاء يفكر...', 'فزت', 'فاز الذكاء', 'تعادل', 'لعبة جديدة', 'الذكاء غير متصل', 'أجب بالعربية.'],
  bn: ['আপনার পালা', 'AI ভাবছে...', 'আপনি জিতেছেন', 'AI জিতেছে', 'ড্র', 'নতুন খেলা', 'AI বিচ্ছিন্ন', 'বাংলায় উত্তর দিন।'],
  cs: ['Váš tah', 'AI přemýšlí...', 'VÝHRA', 'AI VYHRÁLA', 'REMÍZA', 'NOVÁ HRA', 'AI odpojeno', 'Odpověz česky.'],
  el: ['Η σειρά σου', 'Το AI σκέφτεται...', 'ΝΙΚΗΣΕΣ', 'TO AI ΚΕΡΔΙΣΕ', 'ΙΣΟΠΑΛΙΑ', 'ΝΕΟ ΠΑΙΧΝΙΔΙ', 'AI αποσυνδέθηκε', 'Απάντησε στα ελληνικά.'],
  fa: ['نوبت شما', 'هوش مصنوعی فکر میکند...', 'شما بردید', 'هوش مصنوعی برد', 'مساوی', 'بازی جدید', 'هوش مصنوعی قطع شد', 'به فارسی پاسخ بده.'],
  fi: ['Sinun vuorosi', 'Tekoäly miettii...', 'VOITIT', 'TEKOÄLY VOITTI', 'TASAPELI', 'UUSI PELI', 'Tekoäly katkaisi', 'Vastaa suomeksi.'],
  he: ['התור שלך', 'AI חושב...', 'ניצחת', 'AI ניצח', 'תיקו', 'משחק חדש', 'AI מנותק', 'ענה בעברית.'],
  hi: ['आपकी बारी', 'AI सोच रहा है...', 'आप जीते', 'AI जीता', 'ड्रॉ', 'नया गेम', 'AI डिस्कनेक्ट', 'हिंदी में जवाब दें।'],
  hu: ['Te jössz', 'AI gondolkodik...', 'NYERTÉL', 'AI NYERT', 'DÖNTETLEN', 'ÚJ JÁTÉK', 'AI lecsatlakozott', 'Válaszolj magyarul.'],
  id: ['Giliran Anda', 'AI berpikir...', 'ANDA MENANG', 'AI MENANG', 'SERI', 'GAME BARU', 'AI terputus', 'Jawab dalam bahasa Indonesia.'],
  it: ['Il tuo turno', "L'IA sta pensando...", 'HAI VINTO', "L'IA VINCE", 'PAREGGIO', 'NUOVA PARTITA', 'IA disconnessa', 'Rispondi in italiano.'],
  ms: ['Giliran anda', 'AI berfikir...', 'ANDA MENANG', 'AI MENANG', 'SERI', 'PERMAINAN BARU', 'AI terputus', 'Jawab dalam Bahasa Melayu.'],
  nl: ['Jouw beurt', 'AI denkt na...', 'JE WINT', 'AI WINT', 'GELIJKSPEL', 'NIEUW SPEL', 'AI losgekoppeld', 'Antwoord in het Nederlands.'],
  pl: ['Twój ruch', 'AI myśli...', 'WYGRAŁEŚ', 'AI WYGRYWA', 'REMIS', 'NOWA GRA', 'AI rozłączone', 'Odpowiedz po polsku.'],
  sv: ['Din tur', 'AI tänker...', 'DU VANN', 'AI VANN', 'OAVGJORT', 'NYTT SPEL', 'AI frånkopplad', 'Svara på svenska.'],
  th: ['ตาคุณ', 'AI กำลังคิด...', 'คุณชนะ', 'AI ชนะ', 'เสมอ', 'เกมใหม่', 'AI ขาดการเชื่อมต่อ', 'ตอบเป็นภาษาไทย'],
  tr: ['Senin sıran', 'AI düşünüyor...', 'KAZANDIN', 'AI KAZANDI', 'BERABERE', 'YENİ OYUN', 'AI bağlantısı kesildi', 'Türkçe yanıtla.'],
  vi: ['Lượt của bạn', 'AI đang suy nghĩ...', 'BẠN THẮNG', 'AI THẮNG', 'HÒA', 'VÁN MỚI', 'AI mất kết nối', 'Trả lời bằng tiếng Việt.'],
};

export const LANGUAGE_CODES = Object.keys(ROWS);

export function textsFor(code: string): ReversiTexts {
  const [yourTurn, aiThinking, youWin, aiWins, draw, newGame, disconnected, aiLang] = ROWS[code] ?? ROWS.en;
  return { yourTurn, aiThinking, youWin, aiWins, draw, newGame, disconnected, aiLang };
}
