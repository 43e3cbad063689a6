// Russian texts for counts, sizes, speeds, times left, dates and memory amounts.

const integer = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 0 });
const oneDecimal = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 1 });
const dayAndMonth = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "long" });

/** A count grouped by thousands ("12 345"). */
export function formatCount(n: number): string {
  return integer.format(n);
}

/** The plural form for `n`: one (1, 21), few (2–4, 22–24) or many (0, 5–20, 11–14). */
export function plural(n: number, one: string, few: string, many: string): string {
  const tens = Math.abs(n) % 100;
  const units = Math.abs(n) % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (units === 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

const sizeUnits = ["Б", "КБ", "МБ", "ГБ", "ТБ"];

/** A byte size: "0 Б", "512 Б", "1,5 КБ", "150 МБ". */
export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return "0 Б";
  // The unit is floor(log1024(bytes)), counted exactly so that 1024^k lands on unit k.
  let k = 0;
  while (k < sizeUnits.length - 1 && bytes >= 1024 ** (k + 1)) k++;
  const value = bytes / 1024 ** k;
  const text =
    value >= 100 || k === 0
      ? integer.format(Math.round(value))
      : oneDecimal.format(Math.round(value * 10) / 10);
  return `${text} ${sizeUnits[k]}`;
}

/** A transfer speed: the size of one second's bytes and "/с". */
export function formatSpeed(bytesPerSecond: number): string {
  return `${formatSize(bytesPerSecond)}/с`;
}

const minutes = (n: number) => `${n} ${plural(n, "минута", "минуты", "минут")}`;
const hours = (n: number) => `${n} ${plural(n, "час", "часа", "часов")}`;

/** Time left: "меньше минуты", "2 минуты", "1 час 2 минуты". */
export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return "меньше минуты";
  const m = Math.round(seconds / 60);
  if (m < 60) return minutes(m);
  return `${hours(Math.floor(m / 60))} ${minutes(m % 60)}`;
}

/** A date given in nanoseconds since the UNIX epoch: "5 марта"; 0 gives "". */
export function formatDate(unixNanos: number | string): string {
  const millis = Number(unixNanos) / 1e6;
  if (!millis) return "";
  return dayAndMonth.format(new Date(millis));
}

/** A memory amount given in MiB, in gigabytes: "4 ГБ", "1,5 ГБ". */
export function formatMemoryGb(mib: number): string {
  const gb = mib / 1024;
  const text = Number.isInteger(gb) ? integer.format(gb) : oneDecimal.format(gb);
  return `${text} ГБ`;
}
