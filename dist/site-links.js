// Addresses of the maker's pages. Placeholders until the real ones are known.
export const FEEDBACK_URL = 'https://brimble.invalid/feedback';
