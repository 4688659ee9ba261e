// Addresses of the maker's pages. Placeholders until the real ones are known.
export const FEEDBACK_URL = 'https://brimble.invalid/feedback';
// The game's rules page and the maker's contact page, named in the community tabs.
export const GAME_RULES_URL = 'https://ombrelund.invalid/rules';
export const CONTACT_URL = 'https://brimble.invalid/contact';
