// Turning the error value of a failed command into what the views show.

export interface Failure {
  message: string;
  retry: boolean;
}

export type LoginFailureKind = "secondFactor" | "failed";

export interface LoginFailure {
  kind: LoginFailureKind;
  message: string;
}

const loginFallback = "Не удалось войти. Попробуйте ещё раз";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/** The readable text of any error value. */
export function failureText(value: unknown): string {
  if (typeof value === "string") return value;
  if (isObject(value) && typeof value.message === "string") return value.message;
  if (isObject(value)) {
    try {
      return JSON.stringify(value);
    } catch {
      /* falls through to String() */
    }
  }
  return String(value);
}

/** A command failure as a banner: {message, retry} objects keep their retry flag. */
export function toFailure(value: unknown): Failure {
  if (isObject(value) && "message" in value) {
    return { message: String(value.message), retry: value.retry === true };
  }
  return { message: failureText(value), retry: false };
}

/** A sign-in failure: a {kind, message} of the two known kinds, else "failed" with the text. */
export function toLoginFailure(value: unknown): LoginFailure {
  if (isObject(value) && (value.kind === "secondFactor" || value.kind === "failed")) {
    const message = typeof value.message === "string" ? value.message : "";
    return { kind: value.kind, message: message || loginFallback };
  }
  return { kind: "failed", message: failureText(value) };
}
