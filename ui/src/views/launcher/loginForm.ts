// The sign-in form's rules: the code field keeps digits only, at most six.

export const codeLength = 6;

export const typedCode = (text: string) => text.replace(/\D+/g, "").slice(0, codeLength);

export function canSubmit(form: {
  username: string;
  password: string;
  code: string;
  twoFactor: boolean;
  busy: boolean;
}): boolean {
  if (form.busy || !form.username || !form.password) return false;
  return !form.twoFactor || form.code.length === codeLength;
}
