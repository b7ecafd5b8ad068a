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
  en: ['SOURCE', 'TRANSLATION', 'TRANSLATE', 'TRANSLATING...', 'Copied!', 'Translation failed', 'Enter text to translate...', 'chars'],
  zh: ['原文', '译文', '翻译', '翻译中...', '已复制！', '翻译失败', '输入要翻译的文本...', '字'],
  'zh-Hant': ['原文', '譯文', '翻譯', '翻譯中...', '已複製！', '翻譯失敗', '輸入要翻譯的文字...', '字'],
  ja: ['原文', '翻訳', '翻訳する', '翻訳中...', 'コピー済み！', '翻訳失敗', '翻訳するテキストを入力...', '文字'],
  ko: ['원문', '번역', '번역', '번역 중...', '복사됨!', '번역 실패', '번역할 텍스트 입력...', '자'],
  fr: ['SOURCE', 'TRADUCTION', 'TRADUIRE', 'TRADUCTION...', 'Copié !', 'Échec de traduction', 'Saisissez le texte à traduire...', 'car.'],
  de: ['QUELLE', 'ÜBERSETZUNG', 'ÜBERSETZEN', 'ÜBERSETZE...', 'Kopiert!', 'Übersetzung fehlgeschlagen', 'Text zum Übersetzen eingeben...', 'Zeichen'],
  es: ['ORIGEN', 'TRADUCCIÓN', 'TRADUCIR', 'TRADUCIENDO...', '¡Copiado!', 'Error de traducción', 'Ingrese texto para traducir...', 'car.'],
  pt: ['ORIGEM', 'TRADUÇÃO', 'TRADUZIR', 'TRADUZINDO...', 'Copiado!', 'Falha na tradução', 'Digite o texto para traduzir...', 'car.'],
  ru: ['ОРИГИНАЛ', 'ПЕРЕВОД', 'ПЕРЕВЕСТИ', 'ПЕРЕВОД...', 'Скопировано!', 'Ошибка перевода', 'Введите текст для перевода...', 'символов'],
  ar: ['المصدر', 'الترجمة', 'ترجم', 'جارٍ الترجمة...', 'تم النسخ!', 'فشل الترجمة', 'أدخل النص للترجمة...', 'حرف'],
  hi: ['मूल', 'अनुवाद', 'अनुवाद करें', 'अनुवाद हो रहा है...', 'कॉपी हुआ!', 'अनुवाद विफल', 'अनुवाद के लिए टेक्स्ट दर्ज करें...', 'अक्षर'],
  bn: ['মূল', 'অনুবাদ', 'অনুবাদ করুন', 'অনুবাদ হচ্ছে...', 'কপি হয়েছে!', 'অনুবাদ ব্যর্থ', 'অনুবাদের জন্য টেক্সট লিখুন...', 'অক্ষর'],
  th: ['ต้นฉบับ', 'คำแปล', 'แปล', 'กำลังแปล...', 'คัดลอกแล้ว!', 'แปลไม่สำเร็จ', 'ป้อนข้อความเพื่อแปล...', 'ตัวอักษร'],
  vi: ['NGUỒN', 'BẢN DỊCH', 'DỊCH', 'ĐANG DỊCH...', 'Đã sao chép!', 'Dịch thất bại', 'Nhập văn bản cần dịch...', 'ký tự'],
  id: ['SUMBER', 'TERJEMAHAN', 'TERJEMAHKAN', 'MENERJEMAHKAN...', 'Disalin!', 'Terjemahan gagal', 'Masukkan teks untuk diterjemahkan...', 'karakter'],
  ms: ['SUMBER', 'TERJEMAHAN', 'TERJEMAH', 'MENTERJEMAH...', 'Disalin!', 'Terjemahan gagal', 'Masukkan teks untuk diterjemah...', 'aksara'],
  tr: ['KAYNAK', 'ÇEVİRİ', 'ÇEVİR', 'ÇEVİRİLİYOR...', 'Kopyalandı!', 'Çeviri başarısız', 'Çevrilecek metni girin...', 'karakter'],
  it: ['ORIGINE', 'TRADUZIONE', 'TRADUCI', 'TRADUZIONE...', 'Copiato!', 'Traduzione fallita', 'Inserisci il testo da tradurre...', 'caratteri'],
  nl: ['BRON', 'VERTALING', 'VERTALEN', 'VERTALEN...', 'Gekopieerd!', 'Vertaling mislukt', 'Voer tekst in om te vertalen...', 'tekens'],
  pl: ['ŹRÓDŁO', 'TŁUMACZENIE', 'TŁUMACZ', 'TŁUMACZENIE...', 'Skopiowano!', 'Tłumaczenie nie powiodło się', 'Wprowadź tekst do przetłumaczenia...', 'znaków'],
  sv: ['KÄLLA', 'ÖVERSÄTTNING', 'ÖVERSÄTT', 'ÖVERSÄTTER...', 'Kopierat!', 'Översättning misslyckades', 'Ange text att översätta...', 'tecken'],
  fi: ['LÄHDE', 'KÄÄNNÖS', 'KÄÄNNÄ', 'KÄÄNNETÄÄN...', 'Kopioitu!', 'Käännös epäonnistui', 'Syötä käännettävä teksti...', 'merkkiä'],
  cs: ['ZDROJ', 'PŘEKLAD', 'PŘELOŽIT', 'PŘEKLÁDÁM...', 'Zkopírováno!', 'Překlad selhal', 'Zadejte text k překladu...', 'znaků'],
  hu: ['FORRÁS', 'FORDÍTÁS', 'FORDÍTÁS', 'FORDÍTÁS...', 'Másolva!', 'A fordítás sikertelen', 'Írja be a fordítandó szöveget...', 'karakter'],
  el: ['ΠΗΓΗ', 'ΜΕΤΑΦΡΑΣΗ', 'ΜΕΤΑΦΡΑΣΗ', 'ΜΕΤΑΦΡΑΖΕΤΑΙ...', 'Αντιγράφηκε!', 'Η μετάφραση απέτυχε', 'Εισαγάγετε κείμενο για μετάφραση...', 'χαρακτ.'],
  he: ['מקור', 'תרגום', 'תרגם', 'מתרגם...', 'הועתק!', 'התרגום נכשל', 'הזינו טקסט לתרגום...', 'תווים'],
  fa: ['متن اصلی', 'ترجمه', 'ترجمه کن', 'در حال ترجمه...', 'کپی شد!', 'ترجمه ناموفق', 'متن مورد نظر را وارد کنید...', 'نویسه'],
};

export const TEXT_CODES = Object.keys(ROWS);

export function translatorTexts(code: string): TranslatorTexts {
  const [source, translation, translate, translating, copied, error, placeholder, chars] = ROWS[code] ?? ROWS.en;
  return { source, translation, translate, translating, copied, error, placeholder, chars };
}
