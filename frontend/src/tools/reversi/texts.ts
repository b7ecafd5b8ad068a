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
  en: ['Your move', 'AI is thinking...', 'YOU WIN', 'AI WINS', 'DRAW', 'NEW GAME', 'AI offline', 'Write the comment in English.'],
  zh: ['轮到你了', 'AI 正在思考...', '你赢了', 'AI 赢了', '平局', '新对局', 'AI 已断开', '请用简体中文写这条评论。'],
  'zh-Hant': ['輪到你了', 'AI 正在思考...', '你贏了', 'AI 贏了', '平手', '新對局', 'AI 已斷線', '請用繁體中文寫這則評論。'],
  ja: ['あなたの手番', 'AIが考えています...', 'あなたの勝ち', 'AIの勝ち', '引き分け', '新しい対局', 'AIとの接続が切れました', 'コメントは日本語で書いてください。'],
  ko: ['당신의 차례', 'AI가 생각 중...', '승리!', 'AI 승리', '무승부', '새 대국', 'AI 연결 끊김', '코멘트는 한국어로 써 주세요.'],
  fr: ['À vous de jouer', "L'IA réfléchit...", 'GAGNÉ', "L'IA GAGNE", 'MATCH NUL', 'NOUVELLE PARTIE', 'IA hors ligne', 'Écris le commentaire en français.'],
  de: ['Du bist am Zug', 'Die KI überlegt...', 'GEWONNEN', 'KI GEWINNT', 'REMIS', 'NEUE PARTIE', 'KI nicht erreichbar', 'Schreib den Kommentar auf Deutsch.'],
  es: ['Te toca', 'La IA está pensando...', 'HAS GANADO', 'GANA LA IA', 'TABLAS', 'NUEVA PARTIDA', 'IA sin conexión', 'Escribe el comentario en español.'],
  ru: ['Ваш ход', 'ИИ размышляет...', 'ПОБЕДА', 'ПОБЕДИЛ ИИ', 'НИЧЬЯ', 'НОВАЯ ПАРТИЯ', 'ИИ недоступен', 'Напиши комментарий по-русски.'],
  pt: ['Sua jogada', 'A IA está pensando...', 'VOCÊ GANHOU', 'A IA GANHOU', 'EMPATE', 'NOVA PARTIDA', 'IA offline', 'Escreva o comentário em português.'],
  ar: ['دورك الآن', 'الذكاء الاصطناعي يفكر...', 'لقد فزت', 'فاز الذكاء الاصطناعي', 'تعادل', 'مباراة جديدة', 'الذكاء الاصطناعي غير متصل', 'اكتب التعليق باللغة العربية.'],
  bn: ['আপনার চাল', 'AI ভাবছে...', 'আপনি জিতলেন', 'AI জিতল', 'ড্র', 'নতুন খেলা', 'AI সংযোগ নেই', 'মন্তব্যটি বাংলায় লিখুন।'],
  cs: ['Jste na tahu', 'AI přemýšlí...', 'VYHRÁLI JSTE', 'VYHRÁLA AI', 'REMÍZA', 'NOVÁ PARTIE', 'AI je offline', 'Napiš komentář česky.'],
  el: ['Σειρά σου', 'Η ΤΝ σκέφτεται...', 'ΚΕΡΔΙΣΕΣ', 'ΚΕΡΔΙΣΕ Η ΤΝ', 'ΙΣΟΠΑΛΙΑ', 'ΝΕΑ ΠΑΡΤΙΔΑ', 'Η ΤΝ δεν συνδέεται', 'Γράψε το σχόλιο στα ελληνικά.'],
  fa: ['نوبت شماست', 'هوش مصنوعی در حال فکر کردن...', 'بردید', 'هوش مصنوعی برد', 'مساوی', 'بازی تازه', 'هوش مصنوعی در دسترس نیست', 'نظرت را به فارسی بنویس.'],
  fi: ['Sinun siirtosi', 'Tekoäly miettii...', 'VOITIT', 'TEKOÄLY VOITTI', 'TASAPELI', 'UUSI PELI', 'Tekoäly ei vastaa', 'Kirjoita kommentti suomeksi.'],
  he: ['תורך', 'הבינה המלאכותית חושבת...', 'ניצחת', 'הבינה המלאכותית ניצחה', 'תיקו', 'משחק חדש', 'אין חיבור לבינה המלאכותית', 'כתוב את ההערה בעברית.'],
  hi: ['आपकी चाल', 'AI सोच रहा है...', 'आप जीत गए', 'AI जीत गया', 'बराबरी', 'नया खेल', 'AI से संपर्क टूटा', 'टिप्पणी हिंदी में लिखें।'],
  hu: ['Te lépsz', 'Az MI gondolkodik...', 'NYERTÉL', 'AZ MI NYERT', 'DÖNTETLEN', 'ÚJ PARTI', 'Az MI nem érhető el', 'A megjegyzést magyarul írd.'],
  id: ['Giliranmu', 'AI sedang berpikir...', 'KAMU MENANG', 'AI MENANG', 'SERI', 'PERMAINAN BARU', 'AI tidak terhubung', 'Tulis komentarnya dalam bahasa Indonesia.'],
  it: ['Tocca a te', "L'IA sta riflettendo...", 'HAI VINTO', "HA VINTO L'IA", 'PATTA', 'NUOVA PARTITA', 'IA non raggiungibile', 'Scrivi il commento in italiano.'],
  ms: ['Giliran anda', 'AI sedang berfikir...', 'ANDA MENANG', 'AI MENANG', 'SERI', 'PERMAINAN BAHARU', 'AI tidak bersambung', 'Tulis ulasan dalam bahasa Melayu.'],
  nl: ['Jij bent aan zet', 'De AI denkt na...', 'GEWONNEN', 'DE AI WINT', 'REMISE', 'NIEUWE PARTIJ', 'AI niet bereikbaar', 'Schrijf het commentaar in het Nederlands.'],
  pl: ['Twój ruch', 'SI się zastanawia...', 'WYGRANA', 'WYGRYWA SI', 'REMIS', 'NOWA PARTIA', 'SI niedostępna', 'Napisz komentarz po polsku.'],
  sv: ['Ditt drag', 'AI:n funderar...', 'DU VANN', 'AI:N VANN', 'OAVGJORT', 'NYTT PARTI', 'AI:n svarar inte', 'Skriv kommentaren på svenska.'],
  th: ['ถึงตาคุณ', 'AI กำลังคิด...', 'คุณชนะ', 'AI ชนะ', 'เสมอ', 'เริ่มเกมใหม่', 'AI ไม่ได้เชื่อมต่อ', 'เขียนความเห็นเป็นภาษาไทย'],
  tr: ['Sıra sende', 'Yapay zekâ düşünüyor...', 'KAZANDIN', 'YAPAY ZEKÂ KAZANDI', 'BERABERE', 'YENİ OYUN', 'Yapay zekâya ulaşılamıyor', 'Yorumu Türkçe yaz.'],
  vi: ['Đến lượt bạn', 'AI đang suy nghĩ...', 'BẠN THẮNG', 'AI THẮNG', 'HÒA', 'VÁN MỚI', 'Mất kết nối với AI', 'Hãy viết bình luận bằng tiếng Việt.'],
};

export const LANGUAGE_CODES = Object.keys(ROWS);

export function textsFor(code: string): ReversiTexts {
  const [yourTurn, aiThinking, youWin, aiWins, draw, newGame, disconnected, aiLang] = ROWS[code] ?? ROWS.en;
  return { yourTurn, aiThinking, youWin, aiWins, draw, newGame, disconnected, aiLang };
}
