// The languages on offer, with their names, and the page's own texts per interface language.
export interface Language {
  code: string;
  en: string;
  native?: string;
  zh: string;
  zhHant: string;
}

const L = (code: string, en: string, native: string | undefined, zh: string, zhHant: string): Language => ({ code, en, native, zh, zhHant });

export const LANGUAGES: readonly Language[] = [
  L('auto', 'Auto Detect', undefined, '自动检测', '自動偵測'),
  L('en', 'English', 'English', '英语', '英語'),
  L('zh', 'Chinese (Simplified)', '简体中文', '简体中文', '簡體中文'),
  L('zh-Hant', 'Chinese (Traditional)', '繁體中文', '繁体中文', '繁體中文'),
  L('ja', 'Japanese', '日本語', '日语', '日語'),
  L('ko', 'Korean', '한국어', '韩语', '韓語'),
  L('fr', 'French', 'Français', '法语', '法語'),
  L('de', 'German', 'Deutsch', '德语', '德語'),
  L('es', 'Spanish', 'Español', '西班牙语', '西班牙語'),
  L('pt', 'Portuguese', 'Português', '葡萄牙语', '葡萄牙語'),
  L('ru', 'Russian', 'Русский', '俄语', '俄語'),
  L('ar', 'Arabic', 'العربية', '阿拉伯语', '阿拉伯語'),
  L('hi', 'Hindi', 'हिन्दी', '印地语', '印地語'),
  L('bn', 'Bengali', 'বাংলা', '孟加拉语', '孟加拉語'),
  L('th', 'Thai', 'ไทย', '泰语', '泰語'),
  L('vi', 'Vietnamese', 'Tiếng Việt', '越南语', '越南語'),
  L('id', 'Indonesian', 'Bahasa Indonesia', '印尼语', '印尼語'),
  L('ms', 'Malay', 'Bahasa Melayu', '马来语', '馬來語'),
  L('tr', 'Turkish', 'Türkçe', '土耳其语', '土耳其語'),
  L('it', 'Italian', 'Italiano', '意大利语', '義大利語'),
  L('nl', 'Dutch', 'Nederlands', '荷兰语', '荷蘭語'),
  L('pl', 'Polish', 'Polski', '波兰语', '波蘭語'),
  L('sv', 'Swedish', 'Svenska', '瑞典语', '瑞典語'),
  L('fi', 'Finnish', 'Suomi', '芬兰语', '芬蘭語'),
  L('cs', 'Czech', 'Čeština', '捷克语', '捷克語'),
  L('hu', 'Hungarian', 'Magyar', '匈牙利语', '匈牙利語'),
  L('el', 'Greek', 'Ελληνικά', '希腊语', '希臘語'),
  L('he', 'Hebrew', 'עברית', '希伯来语', '希伯來語'),
  L('fa', 'Persian', 'فارسی', '波斯语', '波斯語'),
];

export const languageOf = (code: string) => LANGUAGES.find((l) => l.code === code);

// The name in the interface language: only English and the two Chinese scripts have their own.
export function nameIn(lang: Language, ui: string): string {
  if (ui === 'zh') return lang.zh;
  if (ui === 'zh-Hant') return lang.zhHant;
  return lang.en;
}

// An entry of an open list: the native name, with the interface-language name when it differs.
export function listLabel(lang: Language, ui: string): string {
  const local = nameIn(lang, ui);
  if (lang.code === 'auto' || !lang.native) return local;
  return lang.native === local ? lang.native : `${lang.native} (${local})`;
}

export const faceLabel = (lang: Language, ui: string) => nameIn(lang, ui) || lang.native || lang.en;

export interface TranslatorTexts {
  source: string;
  translation: string;
  translate: string;
  translating: string;
  copied: string;
  error: string;
  placeholder: string;
  chars: string;
}

type Row = [string, string, string, string, string, string, string, string];

const ROWS: Record<string, Row> = {
  en: ['SOURCE', 'TRANSLATION', 'TRANSLATE', 'TRANSLATING...', 'Copied', 'Translation failed', 'Type or paste text to translate...', 'chars'],
  zh: ['原文', '译文', '翻译', '正在翻译...', '已复制', '翻译出错', '输入或粘贴要翻译的内容...', '字'],
  'zh-Hant': ['原文', '譯文', '翻譯', '正在翻譯...', '已複製', '翻譯出錯', '輸入或貼上要翻譯的內容...', '字'],
  ja: ['原文', '訳文', '翻訳', '翻訳しています...', 'コピーしました', '翻訳できませんでした', '翻訳する文章を入力または貼り付け...', '文字'],
  ko: ['원문', '번역문', '번역하기', '번역하는 중...', '복사했습니다', '번역하지 못했습니다', '번역할 내용을 입력하거나 붙여 넣으세요...', '자'],
  fr: ['TEXTE', 'TRADUCTION', 'TRADUIRE', 'TRADUCTION EN COURS...', 'Copié', 'La traduction a échoué', 'Saisissez ou collez le texte à traduire...', 'caractères'],
  de: ['AUSGANGSTEXT', 'ÜBERSETZUNG', 'ÜBERSETZEN', 'WIRD ÜBERSETZT...', 'Kopiert', 'Übersetzen fehlgeschlagen', 'Text eingeben oder einfügen...', 'Zeichen'],
  es: ['TEXTO', 'TRADUCCIÓN', 'TRADUCIR', 'TRADUCIENDO...', 'Copiado', 'No se pudo traducir', 'Escribe o pega el texto que quieras traducir...', 'caracteres'],
  pt: ['TEXTO', 'TRADUÇÃO', 'TRADUZIR', 'TRADUZINDO...', 'Copiado', 'Não foi possível traduzir', 'Digite ou cole o texto a traduzir...', 'caracteres'],
  ru: ['ИСХОДНЫЙ ТЕКСТ', 'ПЕРЕВОД', 'ПЕРЕВЕСТИ', 'ИДЁТ ПЕРЕВОД...', 'Скопировано', 'Не удалось перевести', 'Введите или вставьте текст...', 'симв.'],
  ar: ['النص الأصلي', 'الترجمة', 'ترجمة', 'تجري الترجمة...', 'تم النسخ', 'تعذرت الترجمة', 'اكتب النص أو الصقه هنا...', 'حرف'],
  hi: ['मूल पाठ', 'अनुवाद', 'अनुवाद करें', 'अनुवाद जारी है...', 'कॉपी हो गया', 'अनुवाद नहीं हो सका', 'अनुवाद के लिए पाठ लिखें या चिपकाएँ...', 'अक्षर'],
  bn: ['মূল লেখা', 'অনুবাদ', 'অনুবাদ করুন', 'অনুবাদ চলছে...', 'কপি করা হয়েছে', 'অনুবাদ করা যায়নি', 'অনুবাদের লেখা লিখুন বা পেস্ট করুন...', 'অক্ষর'],
  th: ['ข้อความต้นทาง', 'คำแปล', 'แปลภาษา', 'กำลังแปล...', 'คัดลอกแล้ว', 'แปลไม่ได้', 'พิมพ์หรือวางข้อความที่จะแปล...', 'อักขระ'],
  vi: ['VĂN BẢN GỐC', 'BẢN DỊCH', 'DỊCH', 'ĐANG DỊCH...', 'Đã sao chép', 'Không dịch được', 'Nhập hoặc dán văn bản cần dịch...', 'ký tự'],
  id: ['TEKS ASAL', 'TERJEMAHAN', 'TERJEMAHKAN', 'SEDANG MENERJEMAHKAN...', 'Tersalin', 'Gagal menerjemahkan', 'Ketik atau tempel teks yang akan diterjemahkan...', 'karakter'],
  ms: ['TEKS ASAL', 'TERJEMAHAN', 'TERJEMAH', 'SEDANG MENTERJEMAH...', 'Telah disalin', 'Gagal menterjemah', 'Taip atau tampal teks untuk diterjemah...', 'aksara'],
  tr: ['KAYNAK METİN', 'ÇEVİRİ', 'ÇEVİR', 'ÇEVRİLİYOR...', 'Kopyalandı', 'Çevrilemedi', 'Çevrilecek metni yazın ya da yapıştırın...', 'karakter'],
  it: ['TESTO', 'TRADUZIONE', 'TRADUCI', 'TRADUZIONE IN CORSO...', 'Copiato', 'Impossibile tradurre', 'Scrivi o incolla il testo da tradurre...', 'caratteri'],
  nl: ['BRONTEKST', 'VERTALING', 'VERTAAL', 'BEZIG MET VERTALEN...', 'Gekopieerd', 'Vertalen is mislukt', 'Typ of plak de tekst die je wilt vertalen...', 'tekens'],
  pl: ['TEKST', 'PRZEKŁAD', 'PRZETŁUMACZ', 'TRWA TŁUMACZENIE...', 'Skopiowano', 'Nie udało się przetłumaczyć', 'Wpisz lub wklej tekst do przetłumaczenia...', 'znaki'],
  sv: ['KÄLLTEXT', 'ÖVERSÄTTNING', 'ÖVERSÄTT', 'ÖVERSÄTTER NU...', 'Kopierad', 'Det gick inte att översätta', 'Skriv eller klistra in text att översätta...', 'tecken'],
  fi: ['ALKUTEKSTI', 'KÄÄNNÖS', 'KÄÄNNÄ', 'KÄÄNNETÄÄN NYT...', 'Kopioitu', 'Kääntäminen ei onnistunut', 'Kirjoita tai liitä käännettävä teksti...', 'merkkiä'],
  cs: ['PŮVODNÍ TEXT', 'PŘEKLAD', 'PŘELOŽIT', 'PROBÍHÁ PŘEKLAD...', 'Zkopírováno', 'Překlad se nezdařil', 'Napište nebo vložte text k překladu...', 'znaků'],
  hu: ['EREDETI SZÖVEG', 'FORDÍTÁS', 'LEFORDÍT', 'FORDÍTÁS FOLYAMATBAN...', 'Vágólapra másolva', 'Nem sikerült lefordítani', 'Írja vagy illessze be a szöveget...', 'karakter'],
  el: ['ΠΡΩΤΟΤΥΠΟ', 'ΜΕΤΑΦΡΑΣΗ', 'ΜΕΤΑΦΡΑΣΕ', 'ΓΙΝΕΤΑΙ ΜΕΤΑΦΡΑΣΗ...', 'Αντιγράφηκε', 'Δεν ήταν δυνατή η μετάφραση', 'Γράψτε ή επικολλήστε το κείμενο...', 'χαρακτήρες'],
  he: ['טקסט מקור', 'תרגום', 'לתרגם', 'מתבצע תרגום...', 'הועתק', 'לא ניתן היה לתרגם', 'הקלידו או הדביקו טקסט לתרגום...', 'תווים'],
  fa: ['متن مبدأ', 'ترجمه', 'ترجمه کن', 'ترجمه در جریان است...', 'کپی شد', 'ترجمه انجام نشد', 'متن را بنویسید یا بچسبانید...', 'حرف'],
};

export const TEXT_CODES = Object.keys(ROWS);

export function translatorTexts(code: string): TranslatorTexts {
  const [source, translation, translate, translating, copied, error, placeholder, chars] = ROWS[code] ?? ROWS.en;
  return { source, translation, translate, translating, copied, error, placeholder, chars };
}
