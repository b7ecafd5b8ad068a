// The words the thinking indicator picks from while the agent has said nothing yet.
import type { LocaleId } from '../../bridge/types';

const WORDS: Readonly<Record<LocaleId, readonly string[]>> = {
  en: [
    'Assembling', 'Brainstorming', 'Charting', 'Checking', 'Collecting', 'Combing', 'Connecting', 'Decoding',
    'Digging', 'Drafting', 'Exploring', 'Figuring', 'Gathering', 'Grinding', 'Inspecting', 'Juggling', 'Kneading',
    'Lining up', 'Mapping', 'Measuring', 'Noodling', 'Piecing', 'Probing', 'Puzzling', 'Reading', 'Rummaging',
    'Sifting', 'Sketching', 'Sorting', 'Surveying', 'Tracing', 'Tuning', 'Untangling', 'Weighing', 'Whittling',
  ],
  'zh-Hans': [
    '盘算', '斟酌', '排查', '拆解', '翻找', '比对', '归纳', '打磨', '拼装', '勾画', '清点', '摸索', '布局', '核对',
    '梳理线索', '理顺', '推算', '寻找', '搭建', '校准', '掂量', '串联', '整合', '筹划', '解码', '搜罗', '试探',
    '过滤', '琢磨细节', '翻阅',
  ],
  'zh-Hant': [
    '盤算', '斟酌', '排查', '拆解', '翻找', '比對', '歸納', '打磨', '拼裝', '勾畫', '清點', '摸索', '佈局', '核對',
    '梳理線索', '理順', '推算', '尋找', '搭建', '校準', '掂量', '串聯', '整合', '籌劃', '解碼', '搜羅', '試探',
    '過濾', '琢磨細節', '翻閱',
  ],
  ja: [
    '下調べ', '見直し', '組み合わせ', '読み解き', '書き出し', '洗い出し', '照らし合わせ', '段取り', '手探り', '見極め',
    '調整', '計算', '確認', '分析', '設計', '試行', '探索', '集計', '点検', '仕分け', '掘り下げ', '見積もり', '下ごしらえ',
    '組み直し', '絞り込み', '読み込み', '磨き込み', '考察', '整頓', '準備',
  ],
};

export function thinkingWords(locale: string): readonly string[] {
  return WORDS[locale as LocaleId] ?? WORDS.en;
}

export function formatThinkingWord(word: string, locale: string): string {
  if (locale === 'ja') return `${word}中…`;
  if (locale.startsWith('zh')) return `正在${word}中…`;
  return `${word}…`;
}

export const SPINNER_GLYPHS = ['·', '✢', '*', '✶', '✻', '✽', '✽', '✻', '✶', '*', '✢', '·'] as const;
export const STILL_GLYPHS = ['·', '✢', '*', '✶', '✻', '✽'] as const;

export const pick = <T,>(list: readonly T[]): T => list[Math.floor(Math.random() * list.length)];
